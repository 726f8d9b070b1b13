# Renders the manual page as plain text with CR LF line ends, for Windows:
# no overstrikes at all (-P-cbou, not even for bullets), no hyphenation
# (-rHY=0) and, through a one-line preamble, ragged right instead of spaces
# stretched to fill the line.
set(preamble ${OUT}.preamble)
file(WRITE ${preamble} ".na\n")
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-cbou -rLL=78n -rHY=0 ${preamble} ${PAGE}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "groff failed on ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
