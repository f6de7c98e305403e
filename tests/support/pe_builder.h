// A small PE32 DLL writer for loader tests. A ImageLayout lists sections with their
// bytes, exports, relocated pointers and resources; build() lays them out the
// way a linker does (headers, then sections at 4 KiB / 512-byte alignment,
// then .edata, .rsrc and .reloc) and returns the file together with where
// every header and directory landed, so that a test can break one field with
// set_u16 / set_u32 and see what the loader says.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pebuild {

// Writes low byte first over bytes that must already exist: at() throws std::out_of_range when the
// field does not fit, and the vector is not grown.
inline void put_u16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes.at(at) = static_cast<uint8_t>(value);
    bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

inline void put_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

inline uint16_t get_u16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

inline uint32_t get_u32(const std::vector<uint8_t>& bytes, size_t at) {
    // Each byte is widened before its shift, because a top byte of 0x80 or more shifted as an int
    // would land in the sign bit.
    return static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(at + 2)) << 16 |
           static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

inline uint32_t align_up(uint32_t value, uint32_t alignment) {
    // Adds alignment - 1 and lets the division cut the rest: with 0x200, 0x201 becomes 0x400 and
    // 0x200 stays. The alignment must not be 0, but need not be a power of two.
    return (value + alignment - 1) / alignment * alignment;
}

// Field offsets, each from the start of its own header.
namespace field {
inline constexpr uint32_t e_lfanew = 0x3c;  // DOS header
// COFF file header
inline constexpr uint32_t machine = 0, number_of_sections = 2, size_of_optional_header = 16,
                          characteristics = 18;
// PE32 optional header
inline constexpr uint32_t magic = 0, entry_point = 16, image_base = 28, section_alignment = 32,
                          file_alignment = 36, size_of_image = 56, size_of_headers = 60,
                          number_of_rva_and_sizes = 92, data_directories = 96;
// Section header
inline constexpr uint32_t virtual_size = 8, virtual_address = 12, raw_size = 16, raw_offset = 20,
                          section_characteristics = 36;
// Export directory
inline constexpr uint32_t export_name = 12, export_base = 16, export_function_count = 20,
                          export_name_count = 24, export_functions = 28, export_names = 32,
                          export_name_ordinals = 36;
// Resource directory: counts, then 8-byte entries (name or id, data or subdirectory offset)
inline constexpr uint32_t resource_named_count = 12, resource_id_count = 14, resource_entries = 16;
}  // namespace field

// Section characteristics as linkers write them.
inline constexpr uint32_t kCode = 0x60000020;         // code, execute, read
inline constexpr uint32_t kData = 0xC0000040;         // initialised data, read, write
inline constexpr uint32_t kReadOnly = 0x40000040;     // initialised data, read
inline constexpr uint32_t kDiscardable = 0x42000040;  // as kReadOnly, discardable (.reloc)

// One section as the test supplies it. Its position in ImageLayout::sections is the index a Place
// uses, so inserting a section earlier in the list moves the meaning of existing Places.
struct Section {
    std::string name;
    uint32_t characteristics = kData;
    std::vector<uint8_t> data;
    // A value larger than data gives the section memory beyond its file bytes, since the raw size
    // is worked out from data alone.
    uint32_t virtual_size = 0;  // 0: the size of data
};

// The offset is added to the section's address as it stands, so it may point past the section's
// data.
struct Place {  // a byte in one of the ImageLayout's sections
    size_t section = 0;
    uint32_t offset = 0;
};

struct Export {
    std::string name;  // empty: exported by ordinal only
    Place target;      // ordinal = ordinal_base + position in ImageLayout::exports
};

// A 32-bit absolute address stored at `at`, pointing at `target`; build()
// writes the preferred address and a HIGHLOW relocation for it.
struct Fixup {
    // Four bytes must exist here in the section's data, because build() overwrites them in place
    // and throws when they run past the end.
    Place at;
    Place target;
};

// Resources of one type that share an id or a name become one entry with a leaf per language. When
// type, id or name, and language all repeat, the later one takes the leaf; the earlier one's bytes
// are still written but no leaf leads to them.
struct Resource {
    uint32_t type = 2;  // RT_BITMAP
    uint32_t id = 0;
    uint32_t language = 1033;
    std::vector<uint8_t> data;
    std::string name;  // non-empty: a named entry at the id level instead of `id`
};

// What build() is to write. The header values go into the file as given, so a test can ask for a
// wrong machine or magic; the optional header keeps its PE32 shape whatever magic says. Both
// alignments must be non-zero because build() divides by them.
struct ImageLayout {
    uint32_t e_lfanew = 0x80;
    uint16_t machine = 0x14c;
    uint16_t characteristics = 0x2102;  // DLL, 32-bit machine, executable image
    uint16_t magic = 0x10b;
    uint32_t image_base = 0x10000000;
    uint32_t section_alignment = 0x1000;
    uint32_t file_alignment = 0x200;
    std::vector<Section> sections;
    // Without a value the entry point field is written as 0.
    std::optional<Place> entry;
    std::string export_module_name = "test.module.gau";
    uint32_t ordinal_base = 1;
    std::vector<Export> exports;      // .edata is written when this is not empty
    std::vector<Fixup> fixups;        // .reloc is written when this is not empty
    std::vector<Resource> resources;  // .rsrc is written when this is not empty
};

// The finished file and a record of where its parts lie. The setters change bytes only: after a
// test overwrites a header field, the members and the lookups below still describe the layout as
// it was built.
struct Image {
    struct PlacedSection {
        std::string name;
        uint32_t header = 0;  // file offset of its section header
        uint32_t virtual_address = 0, virtual_size = 0, raw_offset = 0, raw_size = 0;
    };

    std::vector<uint8_t> bytes;
    // File offsets that follow from e_lfanew: with the default 0x80 they are 0x80, 0x84, 0x98 and
    // 0x178.
    uint32_t pe_header = 0, file_header = 0, optional_header = 0, section_table = 0;
    uint32_t size_of_headers = 0, size_of_image = 0;
    std::vector<PlacedSection> sections;  // the ImageLayout's, then .edata, .rsrc, .reloc
    // File offsets of the generated directories (0 when absent).
    uint32_t export_directory = 0, resource_directory = 0, relocation_directory = 0;

    uint32_t directory_entry(uint32_t index) const {
        // Each directory entry is an RVA and then a size, 4 bytes each, so set_u32 on this offset
        // changes the RVA and on this offset + 4 the size.
        return optional_header + field::data_directories + 8 * index;
    }
    // Finds the first section of that name, so of two with the same name the later one must be
    // reached through `sections`. The reference points into this Image and lasts no longer than
    // it.
    const PlacedSection& section(std::string_view name) const {
        for (const auto& s : sections) {
            if (s.name == name) return s;
        }
        throw std::logic_error("no section " + std::string(name));
    }
    uint32_t rva(Place place) const {
        return sections.at(place.section).virtual_address + place.offset;
    }
    uint32_t file_offset(uint32_t rva) const {
        for (const auto& s : sections) {
            // The lower bound is tested first so that the subtraction cannot wrap. The upper bound
            // is the raw size, padding included, so an address in memory that has no file bytes
            // ends in the throw below.
            if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size) {
                return s.raw_offset + (rva - s.virtual_address);
            }
        }
        throw std::logic_error("RVA not in any section's raw data");
    }
    void set_u16(uint32_t at, uint16_t value) { put_u16(bytes, at, value); }
    void set_u32(uint32_t at, uint32_t value) { put_u32(bytes, at, value); }
    uint32_t get(uint32_t at) const { return get_u32(bytes, at); }
};

namespace detail {

inline void append_u16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void append_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline uint32_t place_rva(const std::vector<uint32_t>& vas, Place place) {
    // Does the work of Image::rva while build() is still placing sections. The result is right
    // only for sections whose entry in `vas` has been filled in; an index beyond the list throws.
    return vas.at(place.section) + place.offset;
}

// Directory, address table, sorted name pointers, name ordinals, strings.
inline std::vector<uint8_t> export_section(const ImageLayout& layout,
                                           const std::vector<uint32_t>& vas, uint32_t va) {
    // Indices are sorted rather than the exports themselves, because the position in
    // layout.exports fixes each ordinal and must not change.
    std::vector<size_t> named;
    for (size_t i = 0; i < layout.exports.size(); ++i) {
        if (!layout.exports[i].name.empty()) named.push_back(i);
    }
    // Names go in ascending byte order, since a loader may look them up by binary search.
    std::sort(named.begin(), named.end(),
              [&](size_t a, size_t b) { return layout.exports[a].name < layout.exports[b].name; });
    // The tables follow the 40-byte directory back to back. With two exports, one of them named,
    // the address table is at 40, the name pointers at 48, the ordinals at 52 and the strings at
    // 54.
    const uint32_t functions = 40;
    const uint32_t names = functions + 4 * static_cast<uint32_t>(layout.exports.size());
    const uint32_t ordinals = names + 4 * static_cast<uint32_t>(named.size());
    uint32_t strings = ordinals + 2 * static_cast<uint32_t>(named.size());

    std::vector<uint8_t> out;
    append_u32(out, 0);
    append_u32(out, 0);
    append_u32(out, 0);
    append_u32(out, va + strings);
    append_u32(out, layout.ordinal_base);
    append_u32(out, static_cast<uint32_t>(layout.exports.size()));
    append_u32(out, static_cast<uint32_t>(named.size()));
    append_u32(out, va + functions);
    append_u32(out, va + names);
    append_u32(out, va + ordinals);
    for (const Export& e : layout.exports) append_u32(out, place_rva(vas, e.target));
    // Name strings start after the module name and its terminator: strings at 54 and the default
    // 15-character name put the first at 70. This loop and the one that writes the strings must
    // take the names in the same order, or the pointers miss.
    uint32_t string_at = strings + static_cast<uint32_t>(layout.export_module_name.size()) + 1;
    for (size_t i : named) {
        append_u32(out, va + string_at);
        string_at += static_cast<uint32_t>(layout.exports[i].name.size()) + 1;
    }
    // These are positions in the address table, without ordinal_base added.
    for (size_t i : named) append_u16(out, static_cast<uint16_t>(i));
    out.insert(out.end(), layout.export_module_name.begin(), layout.export_module_name.end());
    out.push_back(0);
    for (size_t i : named) {
        out.insert(out.end(), layout.exports[i].name.begin(), layout.exports[i].name.end());
        out.push_back(0);
    }
    return out;
}

// Type, id and language directories (named entries first, then ids, each
// sorted), data entries, name strings, data.
inline std::vector<uint8_t> resource_section(const ImageLayout& layout, uint32_t va) {
    // One entry at the id level. `languages` maps each language to an index in layout.resources,
    // and the map keeps the languages in ascending order.
    struct IdNode {
        std::string name;
        uint32_t id = 0;
        std::map<uint32_t, size_t> languages;
    };
    std::map<uint32_t, std::vector<IdNode>> types;
    for (size_t i = 0; i < layout.resources.size(); ++i) {
        const Resource& r = layout.resources[i];
        auto& ids = types[r.type];
        auto node = std::find_if(ids.begin(), ids.end(), [&](const IdNode& n) {
            // A named resource is matched by name alone and its id is ignored; an unnamed one
            // matches an unnamed node with the same id.
            return n.name == r.name && (!r.name.empty() || n.id == r.id);
        });
        if (node == ids.end()) node = ids.insert(ids.end(), IdNode{r.name, r.id, {}});
        node->languages[r.language] = i;
    }
    for (auto& [type, ids] : types) {
        std::stable_sort(ids.begin(), ids.end(), [](const IdNode& a, const IdNode& b) {
            if (a.name.empty() != b.name.empty()) return !a.name.empty();
            return a.name.empty() ? a.id < b.id : a.name < b.name;
        });
    }

    const auto directory_size = [](size_t entries) {
        return 16 + 8 * static_cast<uint32_t>(entries);
    };
    // First pass: gives every part its offset before anything is written, since each directory
    // points forward to later ones. One type with one unnamed id in one language puts the root at
    // 0, the type directory at 24, the id directory at 48, the data entry at 72 and the data at
    // 88.
    uint32_t at = directory_size(types.size());
    std::map<uint32_t, uint32_t> type_dirs;
    for (const auto& [type, ids] : types) {
        type_dirs[type] = at;
        at += directory_size(ids.size());
    }
    // A flat list in the order of this double loop. The writing pass below walks types and ids in
    // the same order and steps through it with id_dir.
    std::vector<uint32_t> id_dirs;
    for (const auto& [type, ids] : types) {
        for (const IdNode& node : ids) {
            id_dirs.push_back(at);
            at += directory_size(node.languages.size());
        }
    }
    const uint32_t data_entries = at;
    at += 16 * static_cast<uint32_t>(layout.resources.size());
    std::vector<uint32_t> name_strings(layout.resources.size());
    for (size_t i = 0; i < layout.resources.size(); ++i) {
        if (layout.resources[i].name.empty()) continue;
        name_strings[i] = at;
        // A name is stored as a 16-bit length and 16-bit characters without a terminator: a
        // 4-character name needs 2 + 8 = 10 bytes and is rounded up to 12.
        at = align_up(at + 2 + 2 * static_cast<uint32_t>(layout.resources[i].name.size()), 4);
    }
    std::vector<uint32_t> blobs(layout.resources.size());
    for (size_t i = 0; i < layout.resources.size(); ++i) {
        blobs[i] = at;
        at = align_up(at + static_cast<uint32_t>(layout.resources[i].data.size()), 8);
    }

    // Starting from zeros leaves the fields not set below, such as time stamps and code pages, at
    // 0.
    std::vector<uint8_t> out(at, 0);
    const auto directory = [&](uint32_t offset, uint16_t named, uint16_t ids) {
        put_u16(out, offset + field::resource_named_count, named);
        put_u16(out, offset + field::resource_id_count, ids);
    };
    const auto entry = [&](uint32_t offset, size_t k, uint32_t name, uint32_t data) {
        put_u32(out, offset + 16 + 8 * k, name);
        put_u32(out, offset + 20 + 8 * k, data);
    };
    directory(0, 0, static_cast<uint16_t>(types.size()));
    size_t k = 0, id_dir = 0;
    for (const auto& [type, ids] : types) {
        // The high bit of the second word marks a subdirectory; without it the offset leads to a
        // data entry.
        entry(0, k++, type, 0x80000000u | type_dirs[type]);
        const auto named =
            std::count_if(ids.begin(), ids.end(), [](const IdNode& n) { return !n.name.empty(); });
        directory(type_dirs[type], static_cast<uint16_t>(named),
                  static_cast<uint16_t>(ids.size() - named));
        for (size_t j = 0; j < ids.size(); ++j, ++id_dir) {
            const IdNode& node = ids[j];
            const size_t first = node.languages.begin()->second;
            // In the first word the high bit marks an offset to a name string instead of an id.
            // All languages of a node share the same name, so the string of the first one serves.
            const uint32_t name = node.name.empty() ? node.id : 0x80000000u | name_strings[first];
            entry(type_dirs[type], j, name, 0x80000000u | id_dirs[id_dir]);
            directory(id_dirs[id_dir], 0, static_cast<uint16_t>(node.languages.size()));
            size_t l = 0;
            for (const auto& [language, index] : node.languages) {
                // Data entries lie in the order of layout.resources, so the resource's index finds
                // its entry directly.
                entry(id_dirs[id_dir], l++, language,
                      data_entries + 16 * static_cast<uint32_t>(index));
            }
        }
    }
    for (size_t i = 0; i < layout.resources.size(); ++i) {
        const Resource& r = layout.resources[i];
        // A data entry holds an RVA, unlike the tree's offsets, which count from the start of the
        // section. This is what the section's address is needed for.
        put_u32(out, data_entries + 16 * i, va + blobs[i]);
        put_u32(out, data_entries + 16 * i + 4, static_cast<uint32_t>(r.data.size()));
        std::copy(r.data.begin(), r.data.end(), out.begin() + blobs[i]);
        if (!r.name.empty()) {
            put_u16(out, name_strings[i], static_cast<uint16_t>(r.name.size()));
            for (size_t c = 0; c < r.name.size(); ++c) {
                // The cast to uint8_t stops sign extension: a character 0xE9 becomes 0x00E9 and
                // not 0xFFE9.
                put_u16(out, name_strings[i] + 2 + 2 * c, static_cast<uint8_t>(r.name[c]));
            }
        }
    }
    return out;
}

// One block per 4 KiB page, HIGHLOW entries, ABSOLUTE padding to 4 bytes.
inline std::vector<uint8_t> relocation_section(const ImageLayout& layout,
                                               const std::vector<uint32_t>& vas) {
    std::map<uint32_t, std::vector<uint16_t>> pages;
    for (const Fixup& f : layout.fixups) {
        const uint32_t rva = place_rva(vas, f.at);
        // The page goes into the block header and the low 12 bits into the entry: RVA 0x1234 gives
        // page 0x1000 and entry 0x3234, where the 3 is the HIGHLOW type.
        pages[rva & ~0xfffu].push_back(static_cast<uint16_t>(0x3000 | (rva & 0xfff)));
    }
    std::vector<uint8_t> out;
    for (auto& [page, entries] : pages) {
        if (entries.size() % 2 != 0) entries.push_back(0);
        append_u32(out, page);
        // The size covers the 8-byte block header and the padding: three fixups become four
        // entries and 16 bytes.
        append_u32(out, 8 + 2 * static_cast<uint32_t>(entries.size()));
        for (uint16_t e : entries) append_u16(out, e);
    }
    return out;
}

}  // namespace detail

// Works in three stages: place every section and generate the contents of the built ones, patch
// the fixups into the section data, then copy headers and sections into one buffer. The layout
// itself is left unchanged, since the patches go into a copy of its sections.
inline Image build(const ImageLayout& layout) {
    enum class Kind { user, exports, resources, relocations };
    std::vector<Section> sections = layout.sections;
    std::vector<Kind> kinds(sections.size(), Kind::user);
    // Generated sections come last; their contents are written once their
    // own address and the user sections' addresses are known.
    if (!layout.exports.empty()) {
        sections.push_back({".edata", kReadOnly, {}, 0});
        kinds.push_back(Kind::exports);
    }
    if (!layout.resources.empty()) {
        sections.push_back({".rsrc", kReadOnly, {}, 0});
        kinds.push_back(Kind::resources);
    }
    if (!layout.fixups.empty()) {
        sections.push_back({".reloc", kDiscardable, {}, 0});
        kinds.push_back(Kind::relocations);
    }

    Image image;
    image.pe_header = layout.e_lfanew;
    image.file_header = image.pe_header + 4;
    image.optional_header = image.file_header + 20;
    // The PE32 optional header is 96 bytes of fields and 16 directory entries of 8 bytes, 224 in
    // all.
    image.section_table = image.optional_header + 224;
    const uint32_t headers_end = image.section_table + 40 * static_cast<uint32_t>(sections.size());
    // With the defaults and three sections the table ends at 0x178 + 120 = 0x1f0, which rounds up
    // to 0x200.
    image.size_of_headers = align_up(headers_end, layout.file_alignment);

    // Filled in as the loop goes. User sections come first, so all their addresses are known by
    // the time a generated section asks for them.
    std::vector<uint32_t> vas(sections.size(), 0);
    std::vector<uint32_t> directory_rva(16, 0), directory_size(16, 0);
    uint32_t va = align_up(image.size_of_headers, layout.section_alignment);
    uint32_t raw = image.size_of_headers;
    for (size_t i = 0; i < sections.size(); ++i) {
        vas[i] = va;
        uint32_t directory = 0;
        switch (kinds[i]) {
            case Kind::user:
                break;
            case Kind::exports:
                // Contents must be made before the sizes below are taken from them, and they need
                // this section's own address for the RVAs they hold.
                sections[i].data = detail::export_section(layout, vas, va);
                // Positions in the PE data directory: 0 is exports, 2 resources and 5 base
                // relocations.
                directory = 0;
                break;
            case Kind::resources:
                sections[i].data = detail::resource_section(layout, va);
                directory = 2;
                break;
            case Kind::relocations:
                sections[i].data = detail::relocation_section(layout, vas);
                directory = 5;
                break;
        }
        if (kinds[i] != Kind::user) {
            directory_rva[directory] = va;
            directory_size[directory] = static_cast<uint32_t>(sections[i].data.size());
        }
        Image::PlacedSection placed;
        placed.name = sections[i].name;
        placed.header = image.section_table + 40 * static_cast<uint32_t>(i);
        placed.virtual_address = va;
        placed.virtual_size = sections[i].virtual_size != 0
                                  ? sections[i].virtual_size
                                  : static_cast<uint32_t>(sections[i].data.size());
        placed.raw_size =
            align_up(static_cast<uint32_t>(sections[i].data.size()), layout.file_alignment);
        // A section without data takes no room in the file and gets offset 0. Otherwise 0x210
        // bytes of data take 0x400 at the default alignment.
        placed.raw_offset = placed.raw_size != 0 ? raw : 0;
        raw += placed.raw_size;
        va = align_up(va + placed.virtual_size, layout.section_alignment);
        image.sections.push_back(placed);
    }
    image.size_of_image = va;
    // Patching waits until every address is known and must come before the sections are copied
    // out. With the default base, a target at RVA 0x2010 is stored as 0x10002010.
    for (const Fixup& f : layout.fixups) {
        put_u32(sections.at(f.at.section).data, f.at.offset,
                layout.image_base + detail::place_rva(vas, f.target));
    }

    std::vector<uint8_t>& out = image.bytes;
    // `raw` has grown to the end of the last section, so it is now the file size. The zeros serve
    // as padding between the parts.
    out.assign(raw, 0);
    out[0] = 'M';
    out[1] = 'Z';
    put_u32(out, field::e_lfanew, layout.e_lfanew);
    put_u32(out, image.pe_header, 0x00004550);
    const uint32_t fh = image.file_header;
    put_u16(out, fh + field::machine, layout.machine);
    put_u16(out, fh + field::number_of_sections, static_cast<uint16_t>(sections.size()));
    put_u16(out, fh + field::size_of_optional_header, 224);
    put_u16(out, fh + field::characteristics, layout.characteristics);
    const uint32_t oh = image.optional_header;
    put_u16(out, oh + field::magic, layout.magic);
    out[oh + 2] = 2;  // linker version 2.30
    out[oh + 3] = 30;
    put_u32(out, oh + field::entry_point, layout.entry ? detail::place_rva(vas, *layout.entry) : 0);
    put_u32(out, oh + field::image_base, layout.image_base);
    put_u32(out, oh + field::section_alignment, layout.section_alignment);
    put_u32(out, oh + field::file_alignment, layout.file_alignment);
    put_u16(out, oh + 40, 4);  // operating system 4.0
    put_u16(out, oh + 48, 4);  // subsystem 4.0
    put_u32(out, oh + field::size_of_image, image.size_of_image);
    put_u32(out, oh + field::size_of_headers, image.size_of_headers);
    put_u16(out, oh + 68, 2);  // Windows GUI
    // Stack reserve and commit, then heap reserve and commit.
    put_u32(out, oh + 72, 0x200000);
    put_u32(out, oh + 76, 0x1000);
    put_u32(out, oh + 80, 0x100000);
    put_u32(out, oh + 84, 0x1000);
    put_u32(out, oh + field::number_of_rva_and_sizes, 16);
    // All 16 entries are written; those of absent directories hold 0 for both address and size.
    for (uint32_t d = 0; d < 16; ++d) {
        put_u32(out, image.directory_entry(d), directory_rva[d]);
        put_u32(out, image.directory_entry(d) + 4, directory_size[d]);
    }
    for (size_t i = 0; i < sections.size(); ++i) {
        const Image::PlacedSection& placed = image.sections[i];
        // The header has 8 bytes for the name and a full one has no terminator. A longer name is
        // cut in the file, while Image::section still finds it by its whole name.
        std::copy_n(sections[i].name.begin(), std::min<size_t>(sections[i].name.size(), 8),
                    out.begin() + placed.header);
        put_u32(out, placed.header + field::virtual_size, placed.virtual_size);
        put_u32(out, placed.header + field::virtual_address, placed.virtual_address);
        put_u32(out, placed.header + field::raw_size, placed.raw_size);
        put_u32(out, placed.header + field::raw_offset, placed.raw_offset);
        put_u32(out, placed.header + field::section_characteristics, sections[i].characteristics);
        std::copy(sections[i].data.begin(), sections[i].data.end(),
                  out.begin() + placed.raw_offset);
    }
    // The size test is needed because an absent directory has RVA 0, which lies in no section and
    // would make file_offset throw.
    if (directory_size[0]) image.export_directory = image.file_offset(directory_rva[0]);
    if (directory_size[2]) image.resource_directory = image.file_offset(directory_rva[2]);
    if (directory_size[5]) image.relocation_directory = image.file_offset(directory_rva[5]);
    return image;
}

// A packed 8-bpp DIB as a bitmap resource holds it: BITMAPINFOHEADER,
// RGBQUAD palette, rows padded to 4 bytes. Knobs write other headers.
struct Color {
    uint8_t r = 0, g = 0, b = 0;
};

struct Dib {
    int32_t width = 0;
    int32_t height = 0;  // rows; build_dib stores -height when top_down
    bool top_down = false;
    uint16_t bits_per_pixel = 8;
    uint32_t compression = 0;  // BI_RGB
    uint32_t header_size = 40;
    // A value here changes the header field alone; the palette is still written at its real
    // length, so the two can be made to disagree.
    std::optional<uint32_t> colors_used;  // biClrUsed; default: palette.size()
    std::vector<Color> palette;
    std::vector<uint8_t> pixels;  // top-down, width * height indices (8 bpp only)
};

// Writes the header, the palette and the rows one after another. Fields are taken as given and not
// checked against each other, so a test can describe a bitmap that its bytes do not match.
inline std::vector<uint8_t> build_dib(const Dib& dib) {
    std::vector<uint8_t> out;
    detail::append_u32(out, dib.header_size);
    detail::append_u32(out, static_cast<uint32_t>(dib.width));
    detail::append_u32(out, static_cast<uint32_t>(dib.top_down ? -dib.height : dib.height));
    detail::append_u16(out, 1);
    detail::append_u16(out, dib.bits_per_pixel);
    detail::append_u32(out, dib.compression);
    // Five pixels at 8 bits are 40 bits, and (40 + 31) / 32 * 4 gives rows of 8 bytes.
    const uint32_t stride = (static_cast<uint32_t>(dib.width) * dib.bits_per_pixel + 31) / 32 * 4;
    detail::append_u32(out, stride * static_cast<uint32_t>(dib.height));
    detail::append_u32(out, 2835);  // 72 dpi
    detail::append_u32(out, 2835);
    detail::append_u32(out, dib.colors_used.value_or(static_cast<uint32_t>(dib.palette.size())));
    detail::append_u32(out, 0);
    // A header_size above 40 adds zeros after the fields, and a smaller one cuts off fields
    // already written. Either way the palette starts exactly at header_size.
    out.resize(dib.header_size, 0);
    for (const Color& c : dib.palette) {
        out.insert(out.end(), {c.b, c.g, c.r, 0});
    }
    for (int32_t row = 0; row < dib.height; ++row) {
        // Without top_down the last picture row comes first: for height 3, file row 0 takes
        // picture row 2.
        const int32_t y = dib.top_down ? row : dib.height - 1 - row;
        std::vector<uint8_t> line(stride, 0);
        // Other depths, or no pixels at all, give rows of zeros of the right length. When pixels
        // are given there must be width * height of them, because the copy does not check.
        if (dib.bits_per_pixel == 8 && !dib.pixels.empty()) {
            std::copy_n(dib.pixels.begin() + static_cast<size_t>(y) * dib.width, dib.width,
                        line.begin());
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

}  // namespace pebuild
