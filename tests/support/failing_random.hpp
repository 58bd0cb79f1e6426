#pragma once
// While in scope, OpenSSL's random generator gives no bytes at all, as on a
// machine without an entropy source.

#include <openssl/rand.h>

namespace dikto::test {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
class FailingRandom {
 public:
  FailingRandom() { RAND_set_rand_method(&kNoBytes); }
  ~FailingRandom() { RAND_set_rand_method(nullptr); }  // back to the default generator
  FailingRandom(const FailingRandom&) = delete;
  FailingRandom& operator=(const FailingRandom&) = delete;

 private:
  static int no_bytes(unsigned char*, int) { return 0; }
  static int no_status() { return 0; }
  static inline RAND_METHOD kNoBytes{nullptr, &no_bytes, nullptr, nullptr, &no_bytes, &no_status};
};
#pragma GCC diagnostic pop

}  // namespace dikto::test
