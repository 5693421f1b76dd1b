// ECMA-376 agile encryption of Office packages, decrypted with OpenSSL's
// libcrypto: the password's key through the spun hash, the verifier
// check, the package key, then the package in 4 096-byte segments.
#include <gsf/gsf.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "preview/uSafeXml.h"
#include "preview/uSpreadsheet.h"

namespace {

// The spin count a hostile file may ask for at most (Office uses 100 000).
constexpr long MaxSpinCount = 10'000'000;

// Gathers 6 bits per character and emits a byte as soon as 8 are there. Characters outside the
// alphabet, such as line breaks and the '=' padding, are skipped, and leftover bits at the end are
// dropped: "TQ==" gathers 12 bits and gives the single byte 4D.
std::vector<std::uint8_t> Base64(const std::string& AText)
{
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : AText) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else continue;
        // acc is not cleared between bytes: bits already emitted move out at the top, and the cast
        // at the push keeps the low 8.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

// Null for an unlisted name; the caller must check it before Hash, which reads the digest's size
// at once.
const EVP_MD* HashOf(const std::string& AName)
{
    if (AName == "SHA512") return EVP_sha512();
    if (AName == "SHA384") return EVP_sha384();
    if (AName == "SHA256") return EVP_sha256();
    if (AName == "SHA1") return EVP_sha1();
    return nullptr;
}

// Null for anything but AES in CBC mode with a listed key size, which also covers the -1 that
// Number gives for a missing keyBits.
const EVP_CIPHER* CipherOf(const std::string& AName, const std::string& AChaining, long AKeyBits)
{
    if (AName != "AES" || AChaining != "ChainingModeCBC")
        return nullptr;
    if (AKeyBits == 128) return EVP_aes_128_cbc();
    if (AKeyBits == 192) return EVP_aes_192_cbc();
    if (AKeyBits == 256) return EVP_aes_256_cbc();
    return nullptr;
}

// Hashes A followed by B as one message, without joining them in memory first. B may be null when
// BSize is 0.
std::vector<std::uint8_t> Hash(const EVP_MD* AMd, const std::vector<std::uint8_t>& A, const std::uint8_t* B,
                               std::size_t BSize)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_size(AMd)));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int n = 0;
    EVP_DigestInit_ex(ctx, AMd, nullptr);
    EVP_DigestUpdate(ctx, A.data(), A.size());
    if (BSize)
        EVP_DigestUpdate(ctx, B, BSize);
    EVP_DigestFinal_ex(ctx, out.data(), &n);
    EVP_MD_CTX_free(ctx);
    out.resize(n);
    return out;
}

// AOut needs room for ASize bytes. The key and IV lengths are checked here because OpenSSL takes
// both as bare pointers and would read past a short one.
bool Decrypt(const EVP_CIPHER* ACipher, const std::vector<std::uint8_t>& AKey, const std::vector<std::uint8_t>& AIv,
             const std::uint8_t* AData, std::size_t ASize, std::uint8_t* AOut)
{
    if (ASize % 16 || AIv.size() < 16 || AKey.size() != static_cast<std::size_t>(EVP_CIPHER_key_length(ACipher)))
        return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    // Padding is off, otherwise the final call would treat the last block's end as padding and
    // strip it or fail; here the output must be as long as the input.
    bool ok = EVP_DecryptInit_ex(ctx, ACipher, nullptr, AKey.data(), AIv.data()) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_DecryptUpdate(ctx, AOut, &n1, AData, static_cast<int>(ASize)) == 1 &&
              EVP_DecryptFinal_ex(ctx, AOut + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok && static_cast<std::size_t>(n1 + n2) == ASize;
}

// Cuts a long value and fills a short one with APad: for a 32-byte key, a 64-byte SHA512 hash
// loses its second half and a 20-byte SHA1 hash gains 12 pad bytes.
std::vector<std::uint8_t> FitKey(std::vector<std::uint8_t> AKey, std::size_t ASize, std::uint8_t APad)
{
    AKey.resize(ASize, APad);
    return AKey;
}

// An empty result stands for a missing, empty, oversized or unreadable stream alike; the caller's
// minimum length of 8 bytes refuses them all.
std::vector<std::uint8_t> ReadStream(GsfInfile* AOle, const char* AName, std::size_t ALimit)
{
    std::vector<std::uint8_t> out;
    GsfInput* s = gsf_infile_child_by_name(AOle, AName);
    if (!s)
        return out;
    const gsf_off_t size = gsf_input_size(s);
    if (size > 0 && static_cast<std::uint64_t>(size) <= ALimit) {
        out.resize(static_cast<std::size_t>(size));
        if (!gsf_input_read(s, out.size(), out.data()))
            out.clear();
    }
    g_object_unref(s);
    return out;
}

// Gives -1 for a missing attribute and 0 for text without a number. Negative values collapse to
// -1, which the callers' checks refuse.
long Number(const TSafeXmlNode& ANode, const char* AName)
{
    const std::string v = ANode.Attribute(AName);
    return v.empty() ? -1 : std::clamp(std::strtol(v.c_str(), nullptr, 10), -1l, 1l << 30);
}

}  // namespace

// APlain holds data only with wlLoaded; every other result leaves it empty. wlWrongPassword comes
// only from the verifier comparison, while damaged or unsupported input gives wlFailed.
TWorkbookLoad DecryptOfficePackage(const std::uint8_t* AData, std::size_t ASize, const std::string& APassword,
                                   std::vector<std::uint8_t>& APlain)
{
    APlain.clear();
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
    GsfInput* input = gsf_input_memory_new(AData, static_cast<gsf_off_t>(ASize), FALSE);
    if (!input)
        return TWorkbookLoad::wlFailed;
    GError* error = nullptr;
    GsfInfile* ole = gsf_infile_msole_new(input, &error);
    if (error)
        g_error_free(error);
    std::vector<std::uint8_t> info, package;
    // Input that is no compound file leaves both vectors empty and so fails the length check
    // below. The streams are copied out, so the gsf objects can be released before parsing.
    if (ole) {
        info = ReadStream(ole, "EncryptionInfo", 1u << 20);
        package = ReadStream(ole, "EncryptedPackage", ASize);
        g_object_unref(ole);
    }
    g_object_unref(input);
    // Agile: version 4.4, then the XML descriptor.
    if (info.size() < 8 || package.size() < 8 || info[0] != 4 || info[1] != 0 || info[2] != 4 || info[3] != 0)
        return TWorkbookLoad::wlFailed;
    // Tested after the version check, so that input of another kind fails instead of being
    // reported as password protected.
    if (APassword.empty())
        return TWorkbookLoad::wlPasswordProtected;
    TSafeXmlNode root;
    if (!ParseSafeXml(info.data() + 8, info.size() - 8, root))
        return TWorkbookLoad::wlFailed;
    const TSafeXmlNode* keyData = root.Child("keyData");
    const TSafeXmlNode* encryptors = root.Child("keyEncryptors");
    const TSafeXmlNode* encryptor = encryptors ? encryptors->Child("keyEncryptor") : nullptr;
    const TSafeXmlNode* key = encryptor ? encryptor->Child("encryptedKey") : nullptr;
    if (!keyData || !key)
        return TWorkbookLoad::wlFailed;
    // Two separate sets of parameters: those of encryptedKey turn the password into the package
    // key, those of keyData decrypt the package itself. They may differ in hash and key size.
    const EVP_MD* keyMd = HashOf(key->Attribute("hashAlgorithm"));
    const EVP_MD* dataMd = HashOf(keyData->Attribute("hashAlgorithm"));
    const long keyBits = Number(*key, "keyBits"), dataBits = Number(*keyData, "keyBits");
    const EVP_CIPHER* keyCipher = CipherOf(key->Attribute("cipherAlgorithm"), key->Attribute("cipherChaining"), keyBits);
    const EVP_CIPHER* dataCipher =
        CipherOf(keyData->Attribute("cipherAlgorithm"), keyData->Attribute("cipherChaining"), dataBits);
    const long spin = Number(*key, "spinCount");
    const long blockSize = Number(*keyData, "blockSize");
    if (!keyMd || !dataMd || !keyCipher || !dataCipher || spin < 0 || spin > MaxSpinCount || blockSize != 16)
        return TWorkbookLoad::wlFailed;

    // The password's hash, spun.
    std::vector<std::uint8_t> salt = Base64(key->Attribute("saltValue"));
    std::vector<std::uint8_t> pw;
    {
        // UTF-8 to UTF-16LE.
        std::size_t i = 0;
        while (i < APassword.size()) {
            const unsigned char c = static_cast<unsigned char>(APassword[i]);
            std::uint32_t code = c;
            int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
            // Keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 following bytes. E2 82
            // AC starts as 2, then becomes 82 and 20AC, stored as AC 20.
            if (extra)
                code = c & (0x3F >> extra);
            ++i;
            // The length test stops a sequence cut off at the password's end from reading beyond
            // it.
            for (; extra > 0 && i < APassword.size(); --extra, ++i)
                code = (code << 6) | (static_cast<unsigned char>(APassword[i]) & 0x3F);
            // Codes above 16 bits become a surrogate pair: 1F600 less 10000 is F600, giving D83D
            // and DE00.
            if (code >= 0x10000) {
                code -= 0x10000;
                const std::uint16_t hi = static_cast<std::uint16_t>(0xD800 + (code >> 10)),
                                    lo = static_cast<std::uint16_t>(0xDC00 + (code & 0x3FF));
                pw.insert(pw.end(), {static_cast<std::uint8_t>(hi), static_cast<std::uint8_t>(hi >> 8),
                                     static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(lo >> 8)});
            } else {
                pw.insert(pw.end(), {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8)});
            }
        }
    }
    std::vector<std::uint8_t> h = Hash(keyMd, salt, pw.data(), pw.size());
    // Each round hashes the round number, as 4 little-endian bytes, followed by the previous hash;
    // the number must come first. Round 256 starts with 00 01 00 00.
    for (long i = 0; i < spin; ++i) {
        const std::uint8_t n[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                   static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 24)};
        std::vector<std::uint8_t> iv(n, n + 4);
        h = Hash(keyMd, iv, h.data(), h.size());
    }
    const std::size_t keyBytes = static_cast<std::size_t>(keyBits / 8);
    // The block constant gives each of the three values its own key from the same spun hash, so h
    // must be final before this is called.
    auto derived = [&](const std::uint8_t (&ABlock)[8]) { return FitKey(Hash(keyMd, h, ABlock, 8), keyBytes, 0x36); };
    static const std::uint8_t verifierInputBlock[8] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
    static const std::uint8_t verifierValueBlock[8] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
    static const std::uint8_t keyValueBlock[8] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};
    const std::vector<std::uint8_t> iv = FitKey(salt, 16, 0x36);
    const std::vector<std::uint8_t> vIn = Base64(key->Attribute("encryptedVerifierHashInput"));
    const std::vector<std::uint8_t> vVal = Base64(key->Attribute("encryptedVerifierHashValue"));
    const std::vector<std::uint8_t> kVal = Base64(key->Attribute("encryptedKeyValue"));
    std::vector<std::uint8_t> verifier(vIn.size()), verifierHash(vVal.size()), packageKey(kVal.size());
    // A wrong password does not fail here: without padding, any key of the right length decrypts
    // to something. A failure means bad lengths in the file.
    if (!Decrypt(keyCipher, derived(verifierInputBlock), iv, vIn.data(), vIn.size(), verifier.data()) ||
        !Decrypt(keyCipher, derived(verifierValueBlock), iv, vVal.data(), vVal.size(), verifierHash.data()) ||
        !Decrypt(keyCipher, derived(keyValueBlock), iv, kVal.data(), kVal.size(), packageKey.data()))
        return TWorkbookLoad::wlFailed;
    // Decryption gives whole blocks, but the hash covers only saltSize bytes. The bound keeps the
    // resize from growing the verifier with zeros.
    const long saltSize = Number(*key, "saltSize");
    if (saltSize <= 0 || static_cast<std::size_t>(saltSize) > verifier.size())
        return TWorkbookLoad::wlFailed;
    verifier.resize(static_cast<std::size_t>(saltSize));
    const std::vector<std::uint8_t> expected = Hash(keyMd, verifier, nullptr, 0);
    // The decrypted hash may carry block padding, as with SHA1, whose 20 bytes fill 32, so only
    // the digest's length is compared.
    if (verifierHash.size() < expected.size() ||
        !std::equal(expected.begin(), expected.end(), verifierHash.begin()))
        return TWorkbookLoad::wlWrongPassword;
    if (packageKey.size() < static_cast<std::size_t>(dataBits / 8))
        return TWorkbookLoad::wlFailed;
    packageKey.resize(static_cast<std::size_t>(dataBits / 8));

    // The package: its size, then segments of 4 096 bytes.
    std::uint64_t size = 0;
    // Little-endian, so read from the top byte down: 00 10 followed by six zeros is 4096.
    for (int i = 7; i >= 0; --i)
        size = (size << 8) | package[static_cast<std::size_t>(i)];
    const std::size_t encrypted = package.size() - 8;
    if (size > encrypted)
        return TWorkbookLoad::wlFailed;
    const std::vector<std::uint8_t> dataSalt = Base64(keyData->Attribute("saltValue"));
    // A partial last block is left out, as Decrypt refuses it: 5000 encrypted bytes give 4992, in
    // segments of 4096 and 896.
    APlain.resize(encrypted - encrypted % 16);
    for (std::size_t offset = 0, segment = 0; offset < APlain.size(); offset += 4096, ++segment) {
        const std::size_t n = std::min<std::size_t>(4096, APlain.size() - offset);
        const std::uint8_t s[4] = {static_cast<std::uint8_t>(segment), static_cast<std::uint8_t>(segment >> 8),
                                   static_cast<std::uint8_t>(segment >> 16), static_cast<std::uint8_t>(segment >> 24)};
        // Every segment starts from its own IV, made of the data salt and the segment number, not
        // from the previous segment's last block.
        const std::vector<std::uint8_t> segIv = FitKey(Hash(dataMd, dataSalt, s, 4), 16, 0x36);
        if (!Decrypt(dataCipher, packageKey, segIv, package.data() + 8 + offset, n, APlain.data() + offset)) {
            APlain.clear();
            return TWorkbookLoad::wlFailed;
        }
    }
    // Needed besides the earlier size test, because the partial block was dropped: a size of 4995
    // passes against 5000 but not against 4992, and the resize below would add zeros.
    if (size > APlain.size()) {
        APlain.clear();
        return TWorkbookLoad::wlFailed;
    }
    APlain.resize(static_cast<std::size_t>(size));
    return TWorkbookLoad::wlLoaded;
}
