#pragma once

// The converter's JSON output read by the strict reader its tests share
// (tests/converter/report_readers.h), as a fuzz target checks it: what is no JSON is a finding.

#include <optional>
#include <string_view>
#include <utility>

#include "converter/report_readers.h"
#include "fuzz_support.h"

namespace fuzz {

// The value of the whole of `text`; a finding, named `what`, when it is no JSON.
inline report_readers::JsonValue ParseJsonOrFail(std::string_view text, const char* what)
{
    report_readers::JsonReader reader;
    std::optional<report_readers::JsonValue> value = reader.Read(text);
    if (!value) {
        Fail("%s is no JSON (%s): %s", what, reader.Error().c_str(), Printable(text).c_str());
    }
    return std::move(*value);
}

}  // namespace fuzz
