// Where each field of a module's records lies, in bytes from the record's
// start, as the interface fixes it: the tests' own statement of the layout.
// It leaves the host's constants (host/module/record_layout.h) and the
// framework's declarations out on purpose, so that a test reading a record
// through these names catches a host or framework offset that is wrong.
#pragma once

#include <cstdint>

namespace testrecords {

// Linkage, exported by name.
namespace linkage {
inline constexpr uint32_t kId = 0;
inline constexpr uint32_t kInit = 4;
inline constexpr uint32_t kDeinit = 8;
inline constexpr uint32_t kFlags = 12;
inline constexpr uint32_t kStatus = 16;
inline constexpr uint32_t kVersion = 20;
inline constexpr uint32_t kGaugeTable = 24;  // the gauge, then null
}  // namespace linkage

// ImportTable, exported by name: entries of an id and a pointer.
namespace import_entry {
inline constexpr uint32_t kId = 0;
inline constexpr uint32_t kPointer = 4;
inline constexpr uint32_t kSize = 8;
}  // namespace import_entry

namespace gauge_header {
inline constexpr uint32_t kVersion = 0;
inline constexpr uint32_t kName = 4;
inline constexpr uint32_t kElements = 8;
inline constexpr uint32_t kQuery = 12;
inline constexpr uint32_t kInstall = 16;
inline constexpr uint32_t kInitialize = 20;
inline constexpr uint32_t kUpdate = 24;
inline constexpr uint32_t kGenerate = 28;
inline constexpr uint32_t kDraw = 32;
inline constexpr uint32_t kKill = 36;
inline constexpr uint32_t kReserved = 40;
inline constexpr uint32_t kWidthHint = 44;
inline constexpr uint32_t kHostWords = 48;
inline constexpr uint32_t kSize = 88;
}  // namespace gauge_header

// The 60 bytes every element starts with.
namespace element {
inline constexpr uint32_t kType = 0;
inline constexpr uint32_t kResourceId = 4;
inline constexpr uint32_t kPositionX = 8;
inline constexpr uint32_t kPositionY = 12;
inline constexpr uint32_t kPreviousPositionX = 16;
inline constexpr uint32_t kPreviousPositionY = 20;
inline constexpr uint32_t kOffsetX = 24;
inline constexpr uint32_t kOffsetY = 28;
inline constexpr uint32_t kGauge = 32;
inline constexpr uint32_t kPreviousElement = 36;
inline constexpr uint32_t kNextElements = 40;
inline constexpr uint32_t kFailures = 44;
inline constexpr uint32_t kImageFlags = 48;
inline constexpr uint32_t kSpecialFlags = 52;
inline constexpr uint32_t kReserved = 56;
inline constexpr uint32_t kHeaderSize = 60;
}  // namespace element

// Kind 0.
namespace static_image {
inline constexpr uint32_t kHostRecord = 60;
inline constexpr uint32_t kHostWords = 64;
inline constexpr uint32_t kSize = 80;
}  // namespace static_image

// Within each element that embeds one.
namespace sim_var {
inline constexpr uint32_t kToken = 0;
inline constexpr uint32_t kValuePointer = 4;
inline constexpr uint32_t kValueType = 8;
inline constexpr uint32_t kValue = 12;
inline constexpr uint32_t kPreviousValue = 20;
inline constexpr uint32_t kSize = 28;
}  // namespace sim_var

// Kind 1.
namespace needle {
inline constexpr uint32_t kSource = 60;
inline constexpr uint32_t kCallback = 88;
inline constexpr uint32_t kInnerWords = 92;
inline constexpr uint32_t kAuxPointX = 104;
inline constexpr uint32_t kAuxPointY = 108;
inline constexpr uint32_t kNonlinearity = 112;
inline constexpr uint32_t kNonlinearityCount = 116;
inline constexpr uint32_t kAuxWord = 120;
inline constexpr uint32_t kHostWords = 124;
inline constexpr uint32_t kSize = 224;
}  // namespace needle

// One row of a needle's table.
namespace table_row {
inline constexpr uint32_t kPointX = 0;
inline constexpr uint32_t kPointY = 4;
inline constexpr uint32_t kValue = 8;
inline constexpr uint32_t kHostWords = 16;
inline constexpr uint32_t kSize = 24;
}  // namespace table_row

// Kind 5.
namespace moving_image {
inline constexpr uint32_t kSourceX = 60;
inline constexpr uint32_t kCallbackX = 88;
inline constexpr uint32_t kMinX = 92;
inline constexpr uint32_t kMaxX = 100;
inline constexpr uint32_t kReservedX = 108;
inline constexpr uint32_t kSourceY = 112;
inline constexpr uint32_t kCallbackY = 140;
inline constexpr uint32_t kMinY = 144;
inline constexpr uint32_t kMaxY = 152;
inline constexpr uint32_t kReservedY = 160;
inline constexpr uint32_t kHostWords = 164;
inline constexpr uint32_t kSize = 248;
}  // namespace moving_image

// Kind 6.
namespace sprite {
inline constexpr uint32_t kSourceX = 60;
inline constexpr uint32_t kCallbackX = 88;
inline constexpr uint32_t kScaleX = 92;
inline constexpr uint32_t kSourceY = 100;
inline constexpr uint32_t kCallbackY = 128;
inline constexpr uint32_t kScaleY = 132;
inline constexpr uint32_t kSourceTurn = 140;
inline constexpr uint32_t kCallbackTurn = 168;
inline constexpr uint32_t kScaleTurn = 172;
inline constexpr uint32_t kImageFactorX = 180;
inline constexpr uint32_t kImageFactorY = 184;
inline constexpr uint32_t kAuxWord1 = 188;
inline constexpr uint32_t kAuxWord2 = 192;
inline constexpr uint32_t kHostWords = 196;
inline constexpr uint32_t kSize = 320;
}  // namespace sprite

// One record of a failure list.
namespace failure {
inline constexpr uint32_t kKey = 0;
inline constexpr uint32_t kAction = 4;
inline constexpr uint32_t kReserved = 8;
inline constexpr uint32_t kSize = 12;
}  // namespace failure

// One record of a mouse list.
namespace mouse_rect {
inline constexpr uint32_t kType = 0;
inline constexpr uint32_t kX = 4;
inline constexpr uint32_t kY = 8;
inline constexpr uint32_t kWidth = 12;
inline constexpr uint32_t kHeight = 16;
inline constexpr uint32_t kCursor = 20;
inline constexpr uint32_t kHelpId = 24;
inline constexpr uint32_t kMouseFlags = 28;
inline constexpr uint32_t kEventId = 32;
inline constexpr uint32_t kFunction = 36;
inline constexpr uint32_t kFunctionData = 40;
inline constexpr uint32_t kSize = 44;
}  // namespace mouse_rect

}  // namespace testrecords
