#ifndef VORX_COMMON_CANCEL_SCOPE_H
#define VORX_COMMON_CANCEL_SCOPE_H

#include <pthread.h>

namespace vorx {

// Holds off thread cancellation for its scope and then gives the caller's own
// state back: libdbus and log4cpp are not safe to be unwound through, so a
// cancel that arrives meanwhile acts at the caller's next cancellation point
// after the library returns. Nests.
class CancelDisabled {
public:
    CancelDisabled() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &saved_); }
    ~CancelDisabled() { pthread_setcancelstate(saved_, nullptr); }
    CancelDisabled(const CancelDisabled&) = delete;
    CancelDisabled& operator=(const CancelDisabled&) = delete;

private:
    int saved_;
};

}  // namespace vorx

#endif
