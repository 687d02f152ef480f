// Windows secrets: data protection in machine scope behind a prefix.
#include "core/platform.hpp"
#include "core/platform/win32.hpp"

#include <wincrypt.h>

#include <stdexcept>

namespace kelvane::platform {

namespace fs = std::filesystem;
using namespace win32;

namespace {

// Marks a value written by protect_secret; unprotect_secret hands back unchanged any stored value
// that does not start with it.
constexpr std::string_view SECRET_PREFIX = "dpapi:";

// Owns the output buffer that CryptProtectData or CryptUnprotectData allocates and frees it with
// LocalFree on every way out, throws included; it stays null when the call fails, so nothing is
// freed then.
struct LocalBlob {
    DATA_BLOB blob{};
    ~LocalBlob() {
        if (blob.pbData) LocalFree(blob.pbData);
    }
};

}  // namespace

std::string protect_secret(const std::string& plain) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    LocalBlob out;
    // Machine scope: the service (system account) and the user's windows
    // can both read it on this computer, and no other computer can.
    if (!CryptProtectData(&in, L"Kelvane", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &out.blob))
        throw std::runtime_error("CryptProtectData: " + error_text(GetLastError()));
    // Two passes: the first call with a null buffer only reports the length, and the second fills
    // a string of that length.
    DWORD len = 0;
    const DWORD b64 = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    if (!CryptBinaryToStringA(out.blob.pbData, out.blob.cbData, b64, nullptr, &len))
        throw std::runtime_error("CryptBinaryToString: " + error_text(GetLastError()));
    std::string text(len, '\0');
    if (!CryptBinaryToStringA(out.blob.pbData, out.blob.cbData, b64, text.data(), &len))
        throw std::runtime_error("CryptBinaryToString: " + error_text(GetLastError()));
    // The length from the sizing call counts a terminating null; the resize and the loop below
    // drop it so the prefix is followed by the base64 text alone.
    text.resize(len);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return std::string(SECRET_PREFIX) + text;
}

std::optional<std::string> unprotect_secret(const std::string& stored) {
    if (stored.compare(0, SECRET_PREFIX.size(), SECRET_PREFIX) != 0) return stored;  // plain text of an older file
    const std::string b64 = stored.substr(SECRET_PREFIX.size());
    // A bare prefix with nothing after it is treated like undecodable text: no value at all.
    if (b64.empty()) return std::nullopt;
    DWORD len = 0;
    if (!CryptStringToBinaryA(b64.data(), static_cast<DWORD>(b64.size()), CRYPT_STRING_BASE64, nullptr, &len, nullptr,
                              nullptr))
        return std::nullopt;
    std::string bytes(len, '\0');
    if (!CryptStringToBinaryA(b64.data(), static_cast<DWORD>(b64.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(bytes.data()), &len, nullptr, nullptr))
        return std::nullopt;
    DATA_BLOB in{len, reinterpret_cast<BYTE*>(bytes.data())};
    LocalBlob out;
    // Fails, giving no value, for text protected on another computer or altered since; no extra
    // entropy was used when protecting, so none is passed here.
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace kelvane::platform
