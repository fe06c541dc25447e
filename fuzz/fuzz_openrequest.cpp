// Open-request frames as a running instance receives them: any bytes decode to more
// needed, a refusal or a complete list, and a complete list encodes back to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/OpenRequestChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const openrequest::DecodeResult r = openrequest::DecodeRequest(bytes);
    if (r.state == openrequest::DecodeResult::Complete) {
        if (openrequest::EncodeRequest(r.names) != bytes) std::abort();
    } else if (r.state == openrequest::DecodeResult::Malformed && r.error.isEmpty()) {
        std::abort();
    }
    const auto answer = openrequest::DecodeAnswer(bytes);
    if (answer && (*answer < 0 || *answer > 2)) std::abort();
    return 0;
}
