#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

#include "plugin/plugin_sha256.h"

namespace {

std::string hex_of(const std::string &data, size_t piece) {
    plugin_sha256 context;
    plugin_sha256_init(&context);
    for (size_t at = 0; at < data.size(); at += piece)
        plugin_sha256_update(&context, data.data() + at, std::min(piece, data.size() - at));
    uint8_t digest[32];
    plugin_sha256_final(&context, digest);
    char text[65];
    plugin_sha256_hex(digest, text);
    return text;
}

std::string openssl_hex(const std::string &data) {
    uint8_t digest[32];
    SHA256(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest);
    char text[65];
    plugin_sha256_hex(digest, text);
    return text;
}

TEST(PluginSha256, Fips180Vectors) {
    struct vector_case {
        std::string message;
        const char *digest;
    };
    const vector_case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const vector_case &c : cases) {
        EXPECT_EQ(hex_of(c.message, 64), c.digest) << c.message.size() << " bytes";
        EXPECT_EQ(hex_of(c.message, 7), c.digest) << c.message.size() << " bytes in 7-byte pieces";
    }
}

/* Every length around the padding boundaries, fed in pieces that straddle blocks. */
TEST(PluginSha256, MatchesOpenSslAcrossLengthsAndPieces) {
    std::mt19937 random(7);
    std::string data(300, '\0');
    for (char &c : data) c = static_cast<char>(random());
    for (size_t length = 0; length <= data.size(); length++) {
        const std::string message = data.substr(0, length);
        const std::string expected = openssl_hex(message);
        for (size_t piece : {size_t{1}, size_t{55}, size_t{64}, size_t{65}, size_t{4096}})
            ASSERT_EQ(hex_of(message, piece), expected) << length << " bytes in pieces of " << piece;
    }
}

} /* namespace */
