/*
 * Hashes in one OpenSSL call; no error is returned, so a failed digest shows as 20 zero bytes.
 */
#include "netplay/vnet_sha1.h"

#include <openssl/evp.h>

#include <cstring>

void vnet_sha1(const void* data, size_t length, uint8_t out[20]) {
    static const uint8_t s_empty = 0;
    unsigned int size = 0;
    if (EVP_Digest(data ? data : &s_empty, data ? length : 0, out, &size, EVP_sha1(), nullptr) != 1 ||
        size != 20)
        std::memset(out, 0, 20);
}
