#ifndef VORX_FUZZ_QUIET_LOG_H
#define VORX_FUZZ_QUIET_LOG_H

namespace vorxfuzz {

// For targets whose code logs. The Logger reads "/etc/vorx/label" and falls
// back to "/var/log/vorx": both become private tmpfs mounts of the process's
// own mount namespace, with a configuration that keeps FATAL records only, so
// the host's files are never touched and a refused input costs no write.
// Call it before any thread starts (LLVMFuzzerInitialize). Without a private
// namespace (not root) it says why and exits 77, which ctest counts as a skip.
void quietLogger();

}  // namespace vorxfuzz

#endif
