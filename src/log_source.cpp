/*
 * Fills log_source's function pointers with thin calls to the platform. The two sources differ in
 * their open function and context; reads, closes and failure codes take the same path in both,
 * each read's result also going to count_read.
 */
#include "log_source.h"

#include "log_set.h"

static int open_platform_log(void*, platform& p, const std::string& path,
                             file_info& info) {
  return p.open_log(path, info);
}

static int open_platform_stream(void* context, platform& p,
                                const std::string& path, file_info& info) {
  if (names_standard_input(path)) return p.open_standard_input(info);
  // Stands in for a null context, which must not be dereferenced.
  static const std::function<void()> nothing;
  auto* before_waiting = static_cast<const std::function<void()>*>(context);
  return p.open_stream(path, info,
                       before_waiting != nullptr ? *before_waiting : nothing);
}

static long read_platform_next(void*, platform& p, int handle, char* buf,
                               std::size_t size) {
  long n = p.read_file(handle, buf, size);
  count_read(p, n);
  return n;
}

static long read_platform_at(void*, platform& p, int handle,
                             std::uint64_t offset, char* buf,
                             std::size_t size) {
  long n = p.read_file_at(handle, offset, buf, size);
  count_read(p, n);
  return n;
}

static void close_platform_file(void*, platform& p, int handle) {
  p.close_file(handle);
}

// The handle is ignored, so this must be asked before another call can replace the platform's last
// error.
static int platform_failure(void*, platform& p, int) { return p.last_error(); }

std::string failure_text(platform& p, int code) {
  switch (code) {
    case damaged_data_error:
      return "damaged gzip data";
    case cut_short_error:
      return "gzip data cut short";
    default:
      return p.error_text(code);
  }
}

const log_source& platform_source() {
  // Members not listed keep their defaults: null decodes and decoders_freed mean plain bytes and
  // no decoders.
  static const log_source source = {open_platform_log, read_platform_next,
                                    read_platform_at, close_platform_file,
                                    platform_failure};
  return source;
}

log_source stream_source(std::function<void()>* before_waiting) {
  log_source source = {open_platform_stream, read_platform_next,
                       read_platform_at, close_platform_file, platform_failure};
  // Only the pointer is kept, so the caller's function must outlive every open made through this
  // source or its copies.
  source.context = before_waiting;
  return source;
}
