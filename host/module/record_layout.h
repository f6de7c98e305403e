// Byte offsets and sizes of the records a gauge module shares with us, and
// the interface's other numbers the host acts on (element kinds, mouse
// record kinds, the keying flag, the window mask's id, the bitmaps'
// language, the service slots). These are the interface as a file format;
// the host never sees the modules' own declarations, only their bytes.
//
// Written apart from framework/gauge_records.h on purpose; the module build
// compiles gauges/layout_agreement.cpp, which holds the two side by
// side, field by field, and fails on any drift. So this header stays
// freestanding: fixed-width integers and constants, nothing else.
#pragma once

#include <stdint.h>

namespace gaugehost::layout {

// Linkage (32 bytes)
inline constexpr uint32_t kLinkageSize = 32;
inline constexpr uint32_t kLinkageId = 0;
inline constexpr uint32_t kLinkageInit = 4;
inline constexpr uint32_t kLinkageDeinit = 8;
inline constexpr uint32_t kLinkageFlags = 12;
inline constexpr uint32_t kLinkageStatus = 16;
inline constexpr uint32_t kLinkageVersion = 20;
inline constexpr uint32_t kLinkageGaugeTable = 24;  // two entries: header, null

// ImportTable (16 bytes): {id, pointer} entries ending at id 0
inline constexpr uint32_t kImportTableSize = 16;
inline constexpr uint32_t kImportEntrySize = 8;
inline constexpr uint32_t kImportServicesId = 0x0F;
inline constexpr uint32_t kImportEntryId = 0;
inline constexpr uint32_t kImportEntryPointer = 4;

// GaugeHeader (88 bytes)
inline constexpr uint32_t kHeaderSize = 88;
inline constexpr uint32_t kHeaderVersion = 0;
inline constexpr uint32_t kHeaderName = 4;
inline constexpr uint32_t kHeaderElements = 8;
inline constexpr uint32_t kHeaderQuery = 12;
inline constexpr uint32_t kHeaderInstall = 16;
inline constexpr uint32_t kHeaderInitialize = 20;
inline constexpr uint32_t kHeaderUpdate = 24;
inline constexpr uint32_t kHeaderGenerate = 28;
inline constexpr uint32_t kHeaderDraw = 32;
inline constexpr uint32_t kHeaderKill = 36;
inline constexpr uint32_t kHeaderReserved = 40;
inline constexpr uint32_t kHeaderWidthHint = 44;
inline constexpr uint32_t kHeaderHostWords = 48;  // 10 words

// ElementHeader (first 60 bytes of every element)
inline constexpr uint32_t kElementHeaderSize = 60;
inline constexpr uint32_t kElementType = 0;
inline constexpr uint32_t kElementResourceId = 4;
inline constexpr uint32_t kElementPosition = 8;
inline constexpr uint32_t kElementPreviousPosition = 16;
inline constexpr uint32_t kElementOffset = 24;
inline constexpr uint32_t kElementGauge = 32;
inline constexpr uint32_t kElementPreviousElement = 36;
inline constexpr uint32_t kElementNextElements = 40;
inline constexpr uint32_t kElementFailures = 44;
inline constexpr uint32_t kElementImageFlags = 48;
inline constexpr uint32_t kElementSpecialFlags = 52;
inline constexpr uint32_t kElementReserved = 56;

inline constexpr uint32_t kTypeStaticImage = 0;
inline constexpr uint32_t kTypeNeedle = 1;
inline constexpr uint32_t kTypeMovingImage = 5;
inline constexpr uint32_t kTypeSprite = 6;

// image_flags bit 0x01: pure black (0, 0, 0) pixels of the element's own
// bitmap are transparent.
inline constexpr uint32_t kImageFlagKeyBlack = 0x01;

// Bitmaps: BITMAP resources in language 1033 (English, United States); a
// moving image's or sprite's window mask is the bitmap resource_id + 3.
inline constexpr uint32_t kBitmapLanguage = 1033;
inline constexpr uint32_t kMaskIdOffset = 3;

// StaticImageElement (80 bytes)
inline constexpr uint32_t kStaticImageSize = 80;
inline constexpr uint32_t kStaticHostRecord = 60;
inline constexpr uint32_t kStaticHostWords = 64;  // 4 words

// FailureRecord (12 bytes); a list ends at key 0
inline constexpr uint32_t kFailureSize = 12;
inline constexpr uint32_t kFailureKey = 0;
inline constexpr uint32_t kFailureAction = 4;
inline constexpr uint32_t kFailureReserved = 8;

// SimVar (28 bytes, embedded)
inline constexpr uint32_t kSimVarSize = 28;
inline constexpr uint32_t kSimVarToken = 0;
inline constexpr uint32_t kSimVarValuePointer = 4;
inline constexpr uint32_t kSimVarValueType = 8;
inline constexpr uint32_t kSimVarValue = 12;
inline constexpr uint32_t kSimVarPreviousValue = 20;

// NeedleElement (224 bytes)
inline constexpr uint32_t kNeedleSize = 224;
inline constexpr uint32_t kNeedleSource = 60;
inline constexpr uint32_t kNeedleCallback = 88;
inline constexpr uint32_t kNeedleInnerWords = 92;  // 3 words
inline constexpr uint32_t kNeedleAuxPoint = 104;
inline constexpr uint32_t kNeedleNonlinearity = 112;
inline constexpr uint32_t kNeedleNonlinearityCount = 116;
inline constexpr uint32_t kNeedleAuxWord = 120;
inline constexpr uint32_t kNeedleHostWords = 124;  // 25 words

// NonlinearityPoint (24 bytes)
inline constexpr uint32_t kNonlinearitySize = 24;
inline constexpr uint32_t kNonlinearityPoint = 0;
inline constexpr uint32_t kNonlinearityValue = 8;
inline constexpr uint32_t kNonlinearityHostWords = 16;

// MovingImageElement (248 bytes): two 52-byte axis blocks
inline constexpr uint32_t kMovingImageSize = 248;
inline constexpr uint32_t kMovingAxisX = 60;
inline constexpr uint32_t kMovingAxisY = 112;
inline constexpr uint32_t kAxisSource = 0;  // SimVar
inline constexpr uint32_t kAxisCallback = 28;
inline constexpr uint32_t kAxisMin = 32;
inline constexpr uint32_t kAxisMax = 40;
inline constexpr uint32_t kAxisReserved = 48;
inline constexpr uint32_t kMovingHostWords = 164;  // 21 words

// SpriteElement (320 bytes): three 40-byte motion blocks
inline constexpr uint32_t kSpriteSize = 320;
inline constexpr uint32_t kSpriteBlockX = 60;
inline constexpr uint32_t kSpriteBlockY = 100;
inline constexpr uint32_t kSpriteBlockTurn = 140;
inline constexpr uint32_t kBlockSource = 0;  // SimVar
inline constexpr uint32_t kBlockCallback = 28;
inline constexpr uint32_t kBlockScale = 32;
inline constexpr uint32_t kSpriteImageFactorX = 180;
inline constexpr uint32_t kSpriteImageFactorY = 184;
inline constexpr uint32_t kSpriteAuxWord1 = 188;
inline constexpr uint32_t kSpriteAuxWord2 = 192;
inline constexpr uint32_t kSpriteHostWords = 196;  // 31 words

// MouseRect (44 bytes)
inline constexpr uint32_t kMouseRectSize = 44;
inline constexpr uint32_t kMouseType = 0;
inline constexpr uint32_t kMouseBoxX = 4;
inline constexpr uint32_t kMouseBoxY = 8;
inline constexpr uint32_t kMouseBoxWidth = 12;
inline constexpr uint32_t kMouseBoxHeight = 16;
inline constexpr uint32_t kMouseCursor = 20;
inline constexpr uint32_t kMouseHelpId = 24;
inline constexpr uint32_t kMouseFlags = 28;
inline constexpr uint32_t kMouseEventId = 32;
inline constexpr uint32_t kMouseFunction = 36;
inline constexpr uint32_t kMouseFunctionData = 40;

// MouseRect::rect_type
inline constexpr int32_t kMouseEndOfList = 0;
inline constexpr int32_t kMouseParent = 1;
inline constexpr int32_t kMouseChild = 2;
inline constexpr int32_t kMouseEndOfParent = 3;

// HostServices (the table a module reaches through ImportTable): slot n
// at byte 4 * n
inline constexpr int kSlotQueryElements = 24;
inline constexpr int kSlotInstallElements = 25;
inline constexpr int kSlotInitializeElements = 26;
inline constexpr int kSlotUpdateElements = 27;
inline constexpr int kSlotGenerateElements = 28;
inline constexpr int kSlotPlotElements = 29;
inline constexpr int kSlotKillElements = 31;
inline constexpr int kSlotInstallMouseRects = 32;
inline constexpr int kSlotRegisterMouseRects = 33;
inline constexpr int kSlotUnregisterMouseRects = 34;
inline constexpr int kSlotSendKeyEvent = 36;
inline constexpr int kServiceSlots = 64;  // the gauges use 37; the rest trap as unknown

}  // namespace gaugehost::layout
