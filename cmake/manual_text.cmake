# Renders the manual page as plain text with CR LF line ends, for Windows.
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-u -rLL=78n ${PAGE}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "groff failed on ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
