// The calling thread's last-error record as tests read it back.
#pragma once

#include "core/VError.h"

#include <string>

// The record's message, or "(none)" when the thread has no record or the record no message.
inline std::u16string LastMessage() {
    const VError* record = verror_internal::Current();
    return record != nullptr && record->Message != nullptr ? std::u16string(record->Message)
                                                           : u"(none)";
}

// The record's code, or 0 when the thread has no record.
inline VResult LastCode() {
    const VError* record = verror_internal::Current();
    return record != nullptr ? record->Code : V_OK;
}
