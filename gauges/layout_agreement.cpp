// The modules' record declarations (framework/gauge_records.h) and the
// host's byte offsets (host/module/record_layout.h) are written apart, each
// from the interface; this file holds them side by side, field by field, in
// the 32-bit build where the modules' layout is the real one. A mismatch
// fails the module build. It produces no code and is linked into nothing.

#include <stddef.h>

#include "framework/gauge_records.h"
#include "host/module/record_layout.h"

namespace layout = gaugehost::layout;

// Gate for every comparison below. A pointer field takes 4 bytes here and 8 in a 64-bit build, so
// there the fields after the first pointer would sit further on, and the lines below would report
// differences that neither declaration caused.
static_assert(GAUGE_32BIT_LAYOUT, "the records are compared where pointers are 32 bits wide");

// The second argument is the bare constant name, because the macro writes layout:: in front of it.
// The size check covers what offsets can't show: a field added after the last one compared, or
// padding at the end of the record. The caller supplies the closing semicolon.
#define SAME_SIZE(record, host) \
    static_assert(sizeof(record) == layout::host, #record " size differs from " #host)
// Unlike SAME_SIZE, this takes the host position as a whole expression with layout:: written out,
// so that sums and products of constants can be passed; the parentheses keep such an expression
// together beside ==. Only the position is compared: a field that changes its type but not its
// size still passes.
#define SAME_OFFSET(record, field, host)             \
    static_assert(offsetof(record, field) == (host), \
                  #record "." #field " is not where the host reads it (" #host ")")
// For numbers both sides must agree on, such as type codes and flags. The casts let an enumerator
// be compared with an integer, or a signed constant with an unsigned one: -1 and 0xFFFFFFFF count
// as equal.
#define SAME_VALUE(module_value, host) \
    static_assert(uint32_t(module_value) == uint32_t(layout::host), #module_value " != " #host)

// Size and offsets work together in each group. A field that grows on one side pushes the next
// field away from its offset, or changes the record's size if it is the last.
SAME_SIZE(LinkageRecord, kLinkageSize);
SAME_OFFSET(LinkageRecord, linkage_id, layout::kLinkageId);
SAME_OFFSET(LinkageRecord, init_routine, layout::kLinkageInit);
SAME_OFFSET(LinkageRecord, deinit_routine, layout::kLinkageDeinit);
SAME_OFFSET(LinkageRecord, module_flags, layout::kLinkageFlags);
SAME_OFFSET(LinkageRecord, module_status, layout::kLinkageStatus);
SAME_OFFSET(LinkageRecord, module_version, layout::kLinkageVersion);
SAME_OFFSET(LinkageRecord, gauge_table, layout::kLinkageGaugeTable);

SAME_SIZE(ImportEntry, kImportEntrySize);
SAME_OFFSET(ImportEntry, import_id, layout::kImportEntryId);
SAME_OFFSET(ImportEntry, import_pointer, layout::kImportEntryPointer);
// Only the size of the import table is compared; the fields of one entry are covered by the
// ImportEntry lines above.
SAME_SIZE(ImportTableRecord, kImportTableSize);
// The two sides name this id differently, so this line is also the record of which constant pairs
// with which.
SAME_VALUE(kHostServicesImportId, kImportServicesId);

// A field added to GaugeHeader needs its own constant in the host's layout and its own line here.
// Without that line, a shift that padding or a later field happens to absorb would go unseen.
SAME_SIZE(GaugeHeader, kHeaderSize);
SAME_OFFSET(GaugeHeader, version, layout::kHeaderVersion);
SAME_OFFSET(GaugeHeader, name, layout::kHeaderName);
SAME_OFFSET(GaugeHeader, elements, layout::kHeaderElements);
SAME_OFFSET(GaugeHeader, query, layout::kHeaderQuery);
SAME_OFFSET(GaugeHeader, install, layout::kHeaderInstall);
SAME_OFFSET(GaugeHeader, initialize, layout::kHeaderInitialize);
SAME_OFFSET(GaugeHeader, update, layout::kHeaderUpdate);
SAME_OFFSET(GaugeHeader, generate, layout::kHeaderGenerate);
SAME_OFFSET(GaugeHeader, draw, layout::kHeaderDraw);
SAME_OFFSET(GaugeHeader, kill, layout::kHeaderKill);
SAME_OFFSET(GaugeHeader, reserved, layout::kHeaderReserved);
SAME_OFFSET(GaugeHeader, width_hint, layout::kHeaderWidthHint);
SAME_OFFSET(GaugeHeader, host_words, layout::kHeaderHostWords);

// The fields of ElementHeader are compared once, here; the groups for the single element kinds
// below list just the fields those kinds add.
SAME_SIZE(ElementHeader, kElementHeaderSize);
SAME_OFFSET(ElementHeader, element_type, layout::kElementType);
SAME_OFFSET(ElementHeader, resource_id, layout::kElementResourceId);
SAME_OFFSET(ElementHeader, position, layout::kElementPosition);
SAME_OFFSET(ElementHeader, previous_position, layout::kElementPreviousPosition);
SAME_OFFSET(ElementHeader, offset, layout::kElementOffset);
SAME_OFFSET(ElementHeader, gauge, layout::kElementGauge);
SAME_OFFSET(ElementHeader, previous_element, layout::kElementPreviousElement);
SAME_OFFSET(ElementHeader, next_elements, layout::kElementNextElements);
SAME_OFFSET(ElementHeader, failures, layout::kElementFailures);
SAME_OFFSET(ElementHeader, image_flags, layout::kElementImageFlags);
SAME_OFFSET(ElementHeader, special_flags, layout::kElementSpecialFlags);
SAME_OFFSET(ElementHeader, reserved, layout::kElementReserved);
// Matching offsets say nothing about the numbers stored there, so the kind codes are compared by
// value too.
SAME_VALUE(kStaticImage, kTypeStaticImage);
SAME_VALUE(kNeedle, kTypeNeedle);
SAME_VALUE(kMovingImage, kTypeMovingImage);
SAME_VALUE(kSprite, kTypeSprite);
// The module side names this bit by number, the host side by effect: it is the bit that makes pure
// black transparent.
SAME_VALUE(kImageFlag01, kImageFlagKeyBlack);

SAME_SIZE(StaticImageElement, kStaticImageSize);
SAME_OFFSET(StaticImageElement, host_record, layout::kStaticHostRecord);
SAME_OFFSET(StaticImageElement, host_words, layout::kStaticHostWords);

SAME_SIZE(FailureRecord, kFailureSize);
SAME_OFFSET(FailureRecord, failure_key, layout::kFailureKey);
SAME_OFFSET(FailureRecord, failure_action, layout::kFailureAction);
SAME_OFFSET(FailureRecord, reserved, layout::kFailureReserved);

// If value and previous_value have one type, exchanging them on one side leaves the size as it
// was, and only their two offset lines fail.
SAME_SIZE(SimVar, kSimVarSize);
SAME_OFFSET(SimVar, token, layout::kSimVarToken);
SAME_OFFSET(SimVar, value_pointer, layout::kSimVarValuePointer);
SAME_OFFSET(SimVar, value_type, layout::kSimVarValueType);
SAME_OFFSET(SimVar, value, layout::kSimVarValue);
SAME_OFFSET(SimVar, previous_value, layout::kSimVarPreviousValue);

SAME_SIZE(NeedleElement, kNeedleSize);
SAME_OFFSET(NeedleElement, source, layout::kNeedleSource);
SAME_OFFSET(NeedleElement, callback, layout::kNeedleCallback);
SAME_OFFSET(NeedleElement, inner_words, layout::kNeedleInnerWords);
SAME_OFFSET(NeedleElement, aux_point, layout::kNeedleAuxPoint);
SAME_OFFSET(NeedleElement, nonlinearity, layout::kNeedleNonlinearity);
SAME_OFFSET(NeedleElement, nonlinearity_count, layout::kNeedleNonlinearityCount);
SAME_OFFSET(NeedleElement, aux_word, layout::kNeedleAuxWord);
SAME_OFFSET(NeedleElement, host_words, layout::kNeedleHostWords);

// The size matters as much as the offsets here, since it is the step from one table row to the
// next. With a size 4 bytes off, row 0 would still read correctly, while row 3 would be read 12
// bytes from its place.
SAME_SIZE(NonlinearityPoint, kNonlinearitySize);
SAME_OFFSET(NonlinearityPoint, point, layout::kNonlinearityPoint);
SAME_OFFSET(NonlinearityPoint, value, layout::kNonlinearityValue);
SAME_OFFSET(NonlinearityPoint, host_words, layout::kNonlinearityHostWords);

// The host reads a moving image as two axis blocks of one shape.
SAME_SIZE(MovingImageElement, kMovingImageSize);
// Each position is the start of the axis block plus the field's place inside it. A block starting
// at byte 100 with a field 8 bytes in would put that field at byte 108.
SAME_OFFSET(MovingImageElement, source_x, layout::kMovingAxisX + layout::kAxisSource);
SAME_OFFSET(MovingImageElement, callback_x, layout::kMovingAxisX + layout::kAxisCallback);
SAME_OFFSET(MovingImageElement, min_x, layout::kMovingAxisX + layout::kAxisMin);
SAME_OFFSET(MovingImageElement, max_x, layout::kMovingAxisX + layout::kAxisMax);
SAME_OFFSET(MovingImageElement, reserved_x, layout::kMovingAxisX + layout::kAxisReserved);
// The y lines reuse the kAxis offsets of the x lines, so together they prove that each y field
// lies exactly kMovingAxisY - kMovingAxisX bytes after its x partner. Reordering one axis alone
// fails here.
SAME_OFFSET(MovingImageElement, source_y, layout::kMovingAxisY + layout::kAxisSource);
SAME_OFFSET(MovingImageElement, callback_y, layout::kMovingAxisY + layout::kAxisCallback);
SAME_OFFSET(MovingImageElement, min_y, layout::kMovingAxisY + layout::kAxisMin);
SAME_OFFSET(MovingImageElement, max_y, layout::kMovingAxisY + layout::kAxisMax);
SAME_OFFSET(MovingImageElement, reserved_y, layout::kMovingAxisY + layout::kAxisReserved);
SAME_OFFSET(MovingImageElement, host_words, layout::kMovingHostWords);

// And a sprite as three motion blocks of one shape.
SAME_SIZE(SpriteElement, kSpriteSize);
SAME_OFFSET(SpriteElement, source_x, layout::kSpriteBlockX + layout::kBlockSource);
SAME_OFFSET(SpriteElement, callback_x, layout::kSpriteBlockX + layout::kBlockCallback);
SAME_OFFSET(SpriteElement, scale_x, layout::kSpriteBlockX + layout::kBlockScale);
SAME_OFFSET(SpriteElement, source_y, layout::kSpriteBlockY + layout::kBlockSource);
SAME_OFFSET(SpriteElement, callback_y, layout::kSpriteBlockY + layout::kBlockCallback);
SAME_OFFSET(SpriteElement, scale_y, layout::kSpriteBlockY + layout::kBlockScale);
SAME_OFFSET(SpriteElement, source_turn, layout::kSpriteBlockTurn + layout::kBlockSource);
SAME_OFFSET(SpriteElement, callback_turn, layout::kSpriteBlockTurn + layout::kBlockCallback);
SAME_OFFSET(SpriteElement, scale_turn, layout::kSpriteBlockTurn + layout::kBlockScale);
// From here on the offsets count from the start of the sprite, not from a motion block.
SAME_OFFSET(SpriteElement, image_factor_x, layout::kSpriteImageFactorX);
SAME_OFFSET(SpriteElement, image_factor_y, layout::kSpriteImageFactorY);
SAME_OFFSET(SpriteElement, aux_word_1, layout::kSpriteAuxWord1);
SAME_OFFSET(SpriteElement, aux_word_2, layout::kSpriteAuxWord2);
SAME_OFFSET(SpriteElement, host_words, layout::kSpriteHostWords);

SAME_SIZE(MouseRect, kMouseRectSize);
SAME_OFFSET(MouseRect, rect_type, layout::kMouseType);
// The box and its x share one constant, so this line and the next can both hold only while x is
// the first field of MouseBox.
SAME_OFFSET(MouseRect, box, layout::kMouseBoxX);
// A field inside the box lies at the box's offset plus its own offset within MouseBox. With the
// box at byte 4 and width 8 bytes into it, width would have to be at byte 12.
static_assert(offsetof(MouseRect, box) + offsetof(MouseBox, x) == layout::kMouseBoxX, "box.x");
static_assert(offsetof(MouseRect, box) + offsetof(MouseBox, y) == layout::kMouseBoxY, "box.y");
static_assert(offsetof(MouseRect, box) + offsetof(MouseBox, width) == layout::kMouseBoxWidth,
              "box.width");
static_assert(offsetof(MouseRect, box) + offsetof(MouseBox, height) == layout::kMouseBoxHeight,
              "box.height");
SAME_OFFSET(MouseRect, cursor, layout::kMouseCursor);
SAME_OFFSET(MouseRect, help_id, layout::kMouseHelpId);
SAME_OFFSET(MouseRect, mouse_flags, layout::kMouseFlags);
SAME_OFFSET(MouseRect, event_id, layout::kMouseEventId);
SAME_OFFSET(MouseRect, function, layout::kMouseFunction);
SAME_OFFSET(MouseRect, function_data, layout::kMouseFunctionData);
// Not a comparison of a constant with itself: the macro looks up the first name in this file's
// scope, where it is the modules' constant, and the second inside layout::.
SAME_VALUE(kMouseEndOfList, kMouseEndOfList);
SAME_VALUE(kMouseParent, kMouseParent);
SAME_VALUE(kMouseChild, kMouseChild);
SAME_VALUE(kMouseEndOfParent, kMouseEndOfParent);

// Slot n of the host's table lies at byte 4 * n.
SAME_OFFSET(HostServices, QueryElements, 4 * layout::kSlotQueryElements);
// A call finds its service by position alone. An entry inserted early in HostServices moves the
// later ones by 4 bytes, and their lines fail here instead of modules calling the wrong routine.
SAME_OFFSET(HostServices, InstallElements, 4 * layout::kSlotInstallElements);
SAME_OFFSET(HostServices, InitializeElements, 4 * layout::kSlotInitializeElements);
SAME_OFFSET(HostServices, UpdateElements, 4 * layout::kSlotUpdateElements);
SAME_OFFSET(HostServices, GenerateElements, 4 * layout::kSlotGenerateElements);
SAME_OFFSET(HostServices, PlotElements, 4 * layout::kSlotPlotElements);
SAME_OFFSET(HostServices, KillElements, 4 * layout::kSlotKillElements);
SAME_OFFSET(HostServices, InstallMouseRects, 4 * layout::kSlotInstallMouseRects);
SAME_OFFSET(HostServices, RegisterMouseRects, 4 * layout::kSlotRegisterMouseRects);
SAME_OFFSET(HostServices, UnregisterMouseRects, 4 * layout::kSlotUnregisterMouseRects);
SAME_OFFSET(HostServices, SendKeyEvent, 4 * layout::kSlotSendKeyEvent);
// At most, not equal: the host's table may be longer than the part the modules declare. If it were
// shorter, a module could fetch a pointer from beyond its end. Twenty declared entries, 80 bytes,
// need at least 20 slots.
static_assert(sizeof(HostServices) <= 4 * layout::kServiceSlots,
              "the host's table has a slot for every entry the modules call");
