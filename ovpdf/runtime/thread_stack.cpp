#include "runtime/thread_stack.h"

#include <pthread.h>

namespace ovpdf {

void useEngineThreadStacks() {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return;
    ::pthread_attr_setstacksize(&attr, kThreadStack);
    ::pthread_setattr_default_np(&attr);
    ::pthread_attr_destroy(&attr);
}

}  // namespace ovpdf
