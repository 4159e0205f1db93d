// SEND: an option text sent to a declared file, or "REGISTER".
//
//   "REGISTER"   (exactly) answers the address of the engine's DriverInfo
//                block (driver_info.h) as an unsigned decimal; a file that is
//                not open has its state discarded after the call
//   "...TCF..."  (anywhere, letter case as written) answers the name of
//                the control file that every transaction of the process
//                commits through (transaction_set.h), empty when none is
//                named; "TCF=name" names it, "TCF=" clears the name
//   "FULLBUILD"  (at the start, any case) answers "ON" or "OFF";
//                "FULLBUILD=ON" (the two letters after "=", any case)
//                switches the next key builds to full builds, any other
//                text after "=" switches that off
//   "FLAGS"      (at the start, any case; open table only) answers the
//                table's flags word in decimal; "FLAGS=n" stores n
//   "...PNM=..." (anywhere; open table only) answers the key, without its
//                first byte, of the first record after the table-name key
//                made of the text after "PNM=": the name of the next table
//   anything else: nothing
//
// The options are tried in this order; each answers the setting as it was
// before the call, and an empty text on a file that is not open. An empty
// option text does nothing.
#pragma once

#include <cstdint>

#include "engine/table/operation_context.h"

namespace vantrose {

int32_t SendOperation(OperationContext& context);

}  // namespace vantrose
