// The records a gauge module shares with the panel host.
//
// The host reads every record here at fixed byte offsets, so the layouts are
// an interface in the same sense as a file format: 32-bit integers, 32-bit
// pointers and 64-bit floats packed on 4-byte boundaries with nothing between
// fields (a double may sit at an offset that is a multiple of 4 but not of 8).
// Each record is followed by static_asserts of its size and of the offsets the
// host relies on; a failing assert means the build would ship a module that
// the host misreads.
//
// Ownership: every record is one static instance in the module and lives as
// long as the module. Fields marked "host" are zero in the data and filled by
// the host from InstallElements on; the gauge never reads them, with two
// exceptions noted where they are declared.
//
// Defaults: a field that holds the same value in every gauge's data carries
// that value as its initialiser, so a gauge writes a record with designated
// initialisers in field order, naming only the fields its element sets. A
// field without one has no common value; leaving it out fails the build
// (-Wmissing-field-initializers). Element headers take theirs from
// element_header().
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define GAUGE_STDCALL __stdcall
#else
// Lets the header be compiled natively, where only its layout matters.
#define GAUGE_STDCALL
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#define GAUGE_32BIT_LAYOUT 1
#else
#define GAUGE_32BIT_LAYOUT 0
#endif

// Checks an offset only where pointers are 32 bits wide, which is where the
// host reads the records; elsewhere the field order still holds.
#if GAUGE_32BIT_LAYOUT
#define GAUGE_OFFSET(type, field, at) static_assert(offsetof(type, field) == (at), #type "." #field)
#define GAUGE_SIZE(type, bytes) static_assert(sizeof(type) == (bytes), #type " size")
#else
#define GAUGE_OFFSET(type, field, at) static_assert(true)
#define GAUGE_SIZE(type, bytes) static_assert(true)
#endif

#pragma pack(push, 4)

struct GaugeHeader;
struct SimVar;

// ---------------------------------------------------------------------------
// Calling conventions. Every function that crosses the module boundary is
// stdcall: arguments pushed last first, the callee pops them.

// Library entry routine: module handle, reason code, reserved word. Returns 1.
typedef int32_t(GAUGE_STDCALL* LibraryEntryFn)(void* module, uint32_t reason, void* reserved);
// ModuleInit / ModuleDeinit: no arguments, no result.
typedef void(GAUGE_STDCALL* ModuleRoutineFn)();
// Gauge routines without and with the host's one 32-bit argument.
typedef void(GAUGE_STDCALL* GaugeRoutineFn)();
typedef void(GAUGE_STDCALL* GaugeRoutineArgFn)(uint32_t host_argument);
// Turns the SimVar the host has filled into the number the element shows.
// Reads only the given SimVar's value; result in x87 ST0.
typedef double(GAUGE_STDCALL* ValueCallback)(SimVar* var);
// Called by the host for a click in a rectangle that names it. The two
// arguments are the host's; the gauge's functions ignore them and return 0.
typedef int32_t(GAUGE_STDCALL* MouseFunction)(uint32_t host_word_1, uint32_t host_word_2);

// ---------------------------------------------------------------------------
// Module linkage

// Exported as `Linkage` (ordinal 2): tells the host which gauge the module holds.
struct LinkageRecord {
    uint32_t linkage_id;             // 0x13 in every module: kind of record for the host
    ModuleRoutineFn init_routine;    // ModuleInit; does nothing
    ModuleRoutineFn deinit_routine;  // ModuleDeinit; does nothing
    uint32_t module_flags;           // 0; host-defined
    uint32_t module_status;          // 0; host-defined
    uint32_t module_version;         // 0; host-defined
    GaugeHeader* gauge_table[2];     // the module's one gauge, then null
};
GAUGE_SIZE(LinkageRecord, 32);
GAUGE_OFFSET(LinkageRecord, linkage_id, 0);
GAUGE_OFFSET(LinkageRecord, init_routine, 4);
GAUGE_OFFSET(LinkageRecord, deinit_routine, 8);
GAUGE_OFFSET(LinkageRecord, module_flags, 12);
GAUGE_OFFSET(LinkageRecord, module_status, 16);
GAUGE_OFFSET(LinkageRecord, module_version, 20);
GAUGE_OFFSET(LinkageRecord, gauge_table, 24);

struct ImportEntry {
    uint32_t import_id;    // 0x0F names the host's service table; 0 ends the table
    void* import_pointer;  // host: the address of HostServices, stored before any routine runs
};
GAUGE_SIZE(ImportEntry, 8);

// Exported as `ImportTable` (ordinal 1). Lives in writable data: the host
// stores its table's address here, and may replace it between calls.
struct ImportTableRecord {
    ImportEntry entries[2];  // {0x0F, host table}, then the {0, null} end entry
};
GAUGE_SIZE(ImportTableRecord, 16);

inline constexpr uint32_t kLinkageId = 0x13;
inline constexpr uint32_t kHostServicesImportId = 0x0F;

// ---------------------------------------------------------------------------
// Elements

struct PixelPoint {
    int32_t x;  // pixels, to the right
    int32_t y;  // pixels, downwards
};
GAUGE_SIZE(PixelPoint, 8);

enum ElementType : uint32_t {
    kStaticImage = 0,
    kNeedle = 1,
    kMovingImage = 5,
    kSprite = 6,
};

// Bits of ElementHeader::image_flags in use by the system's gauges.
enum ImageFlags : uint32_t {
    kImageFlag01 = 0x01,  // bitmap has pure-black pixels the host keys out
    kImageFlag02 = 0x02,  // set on every needle and moving image
    kImageFlag04 = 0x04,  // set on every element of the altimeter and the ADI
    kImageFlag10 = 0x10,  // only the ADI's background
};

// A failure list is an array ending at the first record whose key is 0.
struct FailureRecord {
    int32_t failure_key;         // host-defined failure condition; 0 ends the list
    int32_t failure_action = 0;  // host-defined action paired with the key
    uint32_t reserved = 0;       // 0
};
GAUGE_SIZE(FailureRecord, 12);

// The record that ends every failure list.
inline constexpr FailureRecord kFailureListEnd = {.failure_key = 0};

// First 60 bytes of every element. The gauge never reads a header field.
struct ElementHeader {
    uint32_t element_type;            // ElementType
    uint32_t resource_id;             // bitmap resource of this module
    PixelPoint position;              // background pixels, whatever the depth in the tree
    PixelPoint previous_position;     // host; (0, 0) in the data
    PixelPoint offset;                // needle pivot / sprite anchor in bitmap pixels; else (0, 0)
    GaugeHeader* gauge;               // the element's own gauge
    ElementHeader* previous_element;  // host; null in the data
    ElementHeader** next_elements;    // null-terminated child list, or null for none
    const FailureRecord* failures;    // failure list, or null for none
    uint32_t image_flags;             // ImageFlags
    uint32_t special_flags;           // 0
    uint32_t reserved;                // 0
};
GAUGE_SIZE(ElementHeader, 60);
GAUGE_OFFSET(ElementHeader, element_type, 0);
GAUGE_OFFSET(ElementHeader, resource_id, 4);
GAUGE_OFFSET(ElementHeader, position, 8);
GAUGE_OFFSET(ElementHeader, previous_position, 16);
GAUGE_OFFSET(ElementHeader, offset, 24);
GAUGE_OFFSET(ElementHeader, gauge, 32);
GAUGE_OFFSET(ElementHeader, previous_element, 36);
GAUGE_OFFSET(ElementHeader, next_elements, 40);
GAUGE_OFFSET(ElementHeader, failures, 44);
GAUGE_OFFSET(ElementHeader, image_flags, 48);
GAUGE_OFFSET(ElementHeader, special_flags, 52);
GAUGE_OFFSET(ElementHeader, reserved, 56);

// The fields in which one element's header differs from another's; the
// rest are what every element's header holds in the data (no previous
// position or element, no special flags, nothing reserved). A gauge writes
// `.header = element_header({.element_type = ..., ...})`, naming only these,
// in this order.
struct ElementHeaderFields {
    uint32_t element_type;
    uint32_t resource_id;
    PixelPoint position;
    PixelPoint offset = {0, 0};
    GaugeHeader* gauge = nullptr;
    ElementHeader** next_elements = nullptr;
    const FailureRecord* failures = nullptr;
    uint32_t image_flags = 0;
};

constexpr ElementHeader element_header(const ElementHeaderFields& f) {
    return ElementHeader{
        .element_type = f.element_type,
        .resource_id = f.resource_id,
        .position = f.position,
        .previous_position = {0, 0},
        .offset = f.offset,
        .gauge = f.gauge,
        .previous_element = nullptr,
        .next_elements = f.next_elements,
        .failures = f.failures,
        .image_flags = f.image_flags,
        .special_flags = 0,
        .reserved = 0,
    };
}

// Kind 0; the root of every gauge.
struct StaticImageElement {
    ElementHeader header;
    // Host: during InstallElements the host stores a pointer to a record of
    // its own here. Install reads it once, right after that call.
    void* host_record = nullptr;
    uint32_t host_words[4] = {};  // host; 0
};
GAUGE_SIZE(StaticImageElement, 80);
GAUGE_OFFSET(StaticImageElement, host_record, 60);
GAUGE_OFFSET(StaticImageElement, host_words, 64);

// ---------------------------------------------------------------------------
// Simulator variables

// Embedded in moving elements. The gauge sets only `token`.
struct SimVar {
    int32_t token;               // simulator variable number; 0 on an axis with no variable
    uint32_t value_pointer = 0;  // host; 0
    uint32_t value_type = 0;     // host; 0
    // The variable's current value, stored by the host before it calls the
    // element's callback. The one field gauge code reads; the altimeter's
    // barometric callback also writes its clamped result back here.
    double value = 0.0;
    double previous_value = 0.0;  // host; 0
};
GAUGE_SIZE(SimVar, 28);
GAUGE_OFFSET(SimVar, token, 0);
GAUGE_OFFSET(SimVar, value_pointer, 4);
GAUGE_OFFSET(SimVar, value_type, 8);
GAUGE_OFFSET(SimVar, value, 12);
GAUGE_OFFSET(SimVar, previous_value, 20);

// ---------------------------------------------------------------------------
// Needle (kind 1)

// One row of a needle's value-to-direction table; rows ascend by value.
// A table is writable module data like the elements: its host_words are the
// host's to fill.
struct NonlinearityPoint {
    PixelPoint point;             // background pixel the needle points towards at `value`
    double value;                 // needle value of this row
    uint32_t host_words[2] = {};  // host; 0
};
GAUGE_SIZE(NonlinearityPoint, 24);
GAUGE_OFFSET(NonlinearityPoint, point, 0);
GAUGE_OFFSET(NonlinearityPoint, value, 8);
GAUGE_OFFSET(NonlinearityPoint, host_words, 16);

struct NeedleElement {
    ElementHeader header;                       // header.offset is the pivot, placed at position
    SimVar source;                              // the needle's variable
    ValueCallback callback = nullptr;           // or null: the needle shows source.value
    uint32_t inner_words[3] = {};               // 0
    PixelPoint aux_point = {0, 0};              // per needle; the host's to interpret
    NonlinearityPoint* nonlinearity = nullptr;  // first table row, or null for "value in degrees"
    uint32_t nonlinearity_count = 0;            // rows in the table; 0 when nonlinearity is null
    int32_t aux_word = 0;                       // 2 in the flap needle, else 0
    uint32_t host_words[25] = {};               // host; 0
};
GAUGE_SIZE(NeedleElement, 224);
GAUGE_OFFSET(NeedleElement, source, 60);
GAUGE_OFFSET(NeedleElement, callback, 88);
GAUGE_OFFSET(NeedleElement, inner_words, 92);
GAUGE_OFFSET(NeedleElement, aux_point, 104);
GAUGE_OFFSET(NeedleElement, nonlinearity, 112);
GAUGE_OFFSET(NeedleElement, nonlinearity_count, 116);
GAUGE_OFFSET(NeedleElement, aux_word, 120);
GAUGE_OFFSET(NeedleElement, host_words, 124);

// ---------------------------------------------------------------------------
// Moving image (kind 5): a strip behind the window mask at resource_id + 3.

struct MovingImageElement {
    ElementHeader header;  // position: window's top-left; offset (0, 0)
    SimVar source_x = {};  // horizontal travel; token 0 on a still axis
    ValueCallback callback_x = nullptr;
    double min_x = 0.0;       // x value that puts the strip's left edge at the window's left edge
    double max_x = 0.0;       // x value that puts the strip's right edge at the window's right edge
    uint32_t reserved_x = 0;  // host; 0
    SimVar source_y = {};     // vertical travel; token 0 on a still axis
    ValueCallback callback_y = nullptr;
    double min_y = 0.0;  // y value that puts the strip's top edge at the window's top edge
    double max_y = 0.0;  // y value that puts the strip's bottom edge at the window's bottom edge
    uint32_t reserved_y = 0;       // host; 0
    uint32_t host_words[21] = {};  // host; 0
};
GAUGE_SIZE(MovingImageElement, 248);
GAUGE_OFFSET(MovingImageElement, source_x, 60);
GAUGE_OFFSET(MovingImageElement, callback_x, 88);
GAUGE_OFFSET(MovingImageElement, min_x, 92);
GAUGE_OFFSET(MovingImageElement, max_x, 100);
GAUGE_OFFSET(MovingImageElement, reserved_x, 108);
GAUGE_OFFSET(MovingImageElement, source_y, 112);
GAUGE_OFFSET(MovingImageElement, callback_y, 140);
GAUGE_OFFSET(MovingImageElement, min_y, 144);
GAUGE_OFFSET(MovingImageElement, max_y, 152);
GAUGE_OFFSET(MovingImageElement, reserved_y, 160);
GAUGE_OFFSET(MovingImageElement, host_words, 164);

// One axis of a moving image's travel: the variable (0 for none), the
// callback that turns it into the value the strip follows (or null), and the
// values that put the strip's near and far edges at the window's.
struct StripAxis {
    int32_t token = 0;
    ValueCallback callback = nullptr;
    double min = 0.0;
    double max = 0.0;
};

// An axis along which the strip does not move.
inline constexpr StripAxis kStillAxis = {};

// A strip sliding behind its window along x, y or both.
constexpr MovingImageElement moving_image(const ElementHeader& header, const StripAxis& x,
                                          const StripAxis& y) {
    return MovingImageElement{
        .header = header,
        .source_x = {.token = x.token},
        .callback_x = x.callback,
        .min_x = x.min,
        .max_x = x.max,
        .source_y = {.token = y.token},
        .callback_y = y.callback,
        .min_y = y.min,
        .max_y = y.max,
    };
}

// ---------------------------------------------------------------------------
// Sprite (kind 6): a shifted and turned bitmap behind the mask at resource_id + 3.

struct SpriteElement {
    ElementHeader header;  // position: the mask's top-left; offset: the turning anchor
    SimVar source_x = {};  // horizontal shift; token 0 for none
    ValueCallback callback_x = nullptr;
    double scale_x;        // bitmap pixels per unit of the x value
    SimVar source_y = {};  // vertical shift; token 0 for none
    ValueCallback callback_y = nullptr;
    double scale_y;           // bitmap pixels per unit of the y value
    SimVar source_turn = {};  // turn; token 0 for none
    ValueCallback callback_turn = nullptr;
    double scale_turn;             // degrees per unit of the turn value
    float image_factor_x;          // read only by the host
    float image_factor_y;          // read only by the host
    int32_t aux_word_1 = 0;        // read only by the host
    int32_t aux_word_2 = 0;        // read only by the host
    uint32_t host_words[31] = {};  // host; 0
};
GAUGE_SIZE(SpriteElement, 320);
GAUGE_OFFSET(SpriteElement, source_x, 60);
GAUGE_OFFSET(SpriteElement, callback_x, 88);
GAUGE_OFFSET(SpriteElement, scale_x, 92);
GAUGE_OFFSET(SpriteElement, source_y, 100);
GAUGE_OFFSET(SpriteElement, callback_y, 128);
GAUGE_OFFSET(SpriteElement, scale_y, 132);
GAUGE_OFFSET(SpriteElement, source_turn, 140);
GAUGE_OFFSET(SpriteElement, callback_turn, 168);
GAUGE_OFFSET(SpriteElement, scale_turn, 172);
GAUGE_OFFSET(SpriteElement, image_factor_x, 180);
GAUGE_OFFSET(SpriteElement, image_factor_y, 184);
GAUGE_OFFSET(SpriteElement, aux_word_1, 188);
GAUGE_OFFSET(SpriteElement, aux_word_2, 192);
GAUGE_OFFSET(SpriteElement, host_words, 196);

// ---------------------------------------------------------------------------
// Mouse rectangles

enum MouseRectType : int32_t {
    kMouseEndOfList = 0,
    kMouseParent = 1,
    kMouseChild = 2,
    kMouseEndOfParent = 3,
};

inline constexpr int32_t kCursorNone = -1;
// Mouse actions a clickable child answers: bits 29 and 21.
inline constexpr uint32_t kMouseClickFlags = 0x20200000;

struct MouseBox {
    int32_t x, y, width, height;  // pixels; relative to the enclosing parent's top-left
};

// A list: top-level parent, its children and nested parents, one end of
// parent per parent (innermost first), then the end of list. The host holds
// the list from InstallMouseRects to UnregisterMouseRects; it is never written.
struct MouseRect {
    int32_t rect_type;             // MouseRectType
    MouseBox box = {0, 0, 0, 0};   // x <= px < x + width, y <= py < y + height
    int32_t cursor = kCursorNone;  // -1 in parents and end records; 1 or 2 in clickable children
    uint32_t help_id = 0;          // host help text; 0 for none
    uint32_t mouse_flags = 0;      // kMouseClickFlags on clickable children, else 0
    uint32_t event_id = 0;         // key event the host sends on a click; 0 for none
    MouseFunction function = nullptr;  // or null; called by the host on a click
    uint32_t function_data = 0;        // 0
};
GAUGE_SIZE(MouseRect, 44);
GAUGE_OFFSET(MouseRect, rect_type, 0);
GAUGE_OFFSET(MouseRect, box, 4);
GAUGE_OFFSET(MouseRect, cursor, 20);
GAUGE_OFFSET(MouseRect, help_id, 24);
GAUGE_OFFSET(MouseRect, mouse_flags, 28);
GAUGE_OFFSET(MouseRect, event_id, 32);
GAUGE_OFFSET(MouseRect, function, 36);
GAUGE_OFFSET(MouseRect, function_data, 40);

// The records that close a parent and the list: nothing but their type.
inline constexpr MouseRect kMouseRectEndOfParent = {.rect_type = kMouseEndOfParent};
inline constexpr MouseRect kMouseRectEndOfList = {.rect_type = kMouseEndOfList};

// ---------------------------------------------------------------------------
// Gauge header

struct GaugeHeader {
    uint32_t version;  // 610
    const char* name;  // the name panels use, NUL-terminated
    ElementHeader* const*
        elements;          // entry 0 is the root (a StaticImageElement); nothing after it is read
    GaugeRoutineFn query;  // QueryElements(root)
    GaugeRoutineArgFn install;  // installs the elements, then installs and registers the mouse list
    GaugeRoutineFn initialize;  // InitializeElements(root)
    GaugeRoutineFn update;      // UpdateElements(root)
    GaugeRoutineArgFn generate;  // GenerateElements(root, argument)
    GaugeRoutineFn draw;         // PlotElements(root)
    GaugeRoutineFn kill;         // unregisters the mouse list, then KillElements(root)
    uint32_t reserved;           // 0
    uint32_t width_hint;         // per gauge; for the host
    uint32_t host_words[10];     // 0
};
GAUGE_SIZE(GaugeHeader, 88);
GAUGE_OFFSET(GaugeHeader, version, 0);
GAUGE_OFFSET(GaugeHeader, name, 4);
GAUGE_OFFSET(GaugeHeader, elements, 8);
GAUGE_OFFSET(GaugeHeader, query, 12);
GAUGE_OFFSET(GaugeHeader, install, 16);
GAUGE_OFFSET(GaugeHeader, initialize, 20);
GAUGE_OFFSET(GaugeHeader, update, 24);
GAUGE_OFFSET(GaugeHeader, generate, 28);
GAUGE_OFFSET(GaugeHeader, draw, 32);
GAUGE_OFFSET(GaugeHeader, kill, 36);
GAUGE_OFFSET(GaugeHeader, reserved, 40);
GAUGE_OFFSET(GaugeHeader, width_hint, 44);
GAUGE_OFFSET(GaugeHeader, host_words, 48);

inline constexpr uint32_t kGaugeHeaderVersion = 610;

// ---------------------------------------------------------------------------
// The host's service table. Slot n lies at byte offset 4 * n; the gauges use
// the eleven named slots and no others. Results are never looked at.

typedef void(GAUGE_STDCALL* ElementServiceFn)(ElementHeader* root);
typedef void(GAUGE_STDCALL* ElementArgServiceFn)(ElementHeader* root, uint32_t host_argument);
typedef void(GAUGE_STDCALL* InstallMouseRectsFn)(const MouseRect* list, GaugeHeader* gauge,
                                                 void* host_record_plus_4);
typedef void(GAUGE_STDCALL* MouseRectsServiceFn)(const MouseRect* list, GaugeHeader* gauge);
typedef void(GAUGE_STDCALL* SendKeyEventFn)(uint32_t event_id, uint32_t value);

struct HostServices {
    void* unused_slots_0_23[24];
    ElementServiceFn QueryElements;            // 0x60
    ElementArgServiceFn InstallElements;       // 0x64: fills the root's host_record
    ElementServiceFn InitializeElements;       // 0x68
    ElementServiceFn UpdateElements;           // 0x6C: fills SimVars, calls callbacks
    ElementArgServiceFn GenerateElements;      // 0x70
    ElementServiceFn PlotElements;             // 0x74
    void* unused_slot_30;                      // 0x78
    ElementServiceFn KillElements;             // 0x7C: after UnregisterMouseRects
    InstallMouseRectsFn InstallMouseRects;     // 0x80: before RegisterMouseRects
    MouseRectsServiceFn RegisterMouseRects;    // 0x84
    MouseRectsServiceFn UnregisterMouseRects;  // 0x88: before KillElements
    void* unused_slot_35;                      // 0x8C
    SendKeyEventFn SendKeyEvent;               // 0x90
};
GAUGE_SIZE(HostServices, 37 * 4);
GAUGE_OFFSET(HostServices, QueryElements, 0x60);
GAUGE_OFFSET(HostServices, InstallElements, 0x64);
GAUGE_OFFSET(HostServices, InitializeElements, 0x68);
GAUGE_OFFSET(HostServices, UpdateElements, 0x6C);
GAUGE_OFFSET(HostServices, GenerateElements, 0x70);
GAUGE_OFFSET(HostServices, PlotElements, 0x74);
GAUGE_OFFSET(HostServices, KillElements, 0x7C);
GAUGE_OFFSET(HostServices, InstallMouseRects, 0x80);
GAUGE_OFFSET(HostServices, RegisterMouseRects, 0x84);
GAUGE_OFFSET(HostServices, UnregisterMouseRects, 0x88);
GAUGE_OFFSET(HostServices, SendKeyEvent, 0x90);

#pragma pack(pop)
