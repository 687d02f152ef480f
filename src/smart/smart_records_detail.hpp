// The smartctl record builder's own steps, called by the aggregation and by
// tests; not part of the records' interface.
#pragma once

#include "core/json_doc.hpp"

namespace kelvane::smart {

// True when the answer's model name (else its SCSI product) names a memory-card reader.
bool _is_card_reader(const json& answer);

// Scans, probes every device and builds the records. Writes nothing; logs a
// warning for every odd member it left out.
json _build_smart_smartctl(const json& config);

}  // namespace kelvane::smart
