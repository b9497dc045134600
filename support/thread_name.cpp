/*
 * Labels the calling thread through pthreads, cutting first because pthread_setname_np refuses
 * longer names outright.
 */
#include "support/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace halcy {

void NameThisThread(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace halcy
