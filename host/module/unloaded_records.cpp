/*
 * Follows stored pointers from the Linkage export to the gauge header, its name and its root
 * element, and copies out three values. UnloadedReader::pointee makes each hop: it reads a pointer
 * field, rejects null or a target outside the image, and returns an RVA for the next hop or for a
 * plain read through u32 or text. A record's extent is thus checked before its fields are read.
 */
#include "host/module/unloaded_records.h"

#include "host/error.h"
#include "host/module/record_layout.h"
#include "host/pe/pe_reader.h"

namespace gaugehost {

namespace {

// Gauge names are short; the loaded reader allows as many characters.
constexpr size_t kMaxNameLength = 256;

class UnloadedReader {
  public:
    explicit UnloadedReader(const PeImage& image) : image_(image), in_(image) {}

    // The RVA of the record a pointer field at `field_rva` points to.
    uint32_t pointee(uint32_t field_rva, uint32_t size, const std::string& what) const {
        const uint32_t address = in_.u32(field_rva, what + " pointer");
        if (address == 0) {
            fail(image_.path, what +
                                  " is null in the file (a module that fills it as it "
                                  "runs cannot be listed without running it)");
        }
        // With a preferred base of 0x10000000, address 0x10002040 becomes RVA 0x2040, and an
        // 88-byte record there needs an image of at least 0x2098 bytes. An address below the base
        // wraps to a huge value here, so that comparison must come first in the test.
        const uint64_t rva = uint64_t(address) - image_.preferred_base;
        if (address < image_.preferred_base || rva + size > image_.size_of_image) {
            fail(image_.path, what + " at " + hex32(address) + " (" + std::to_string(size) +
                                  " bytes) lies outside the image " + hex32(image_.preferred_base) +
                                  ".." + hex32(image_.preferred_base + image_.size_of_image) +
                                  " at its preferred base");
        }
        return uint32_t(rva);
    }
    uint32_t u32(uint32_t rva, const std::string& what) const { return in_.u32(rva, what); }
    std::string text(uint32_t rva, const std::string& what) const {
        return in_.c_string(rva, what);
    }

  private:
    const PeImage& image_;
    pe_detail::ImageReader in_;
};

}  // namespace

UnloadedGauge read_unloaded_gauge(const PeImage& image) {
    const PeExport* linkage = image.find_export("Linkage");
    if (!linkage) fail(image.path, "no export named Linkage: not a gauge module");
    // Widened to 64 bits so that an RVA near the top of the 32-bit range cannot wrap past the
    // check.
    if (uint64_t(linkage->rva) + layout::kLinkageSize > image.size_of_image)
        fail(image.path, "Linkage at RVA " + hex32(linkage->rva) + " runs past the image");
    const UnloadedReader in(image);
    const uint32_t header = in.pointee(linkage->rva + layout::kLinkageGaugeTable,
                                       layout::kHeaderSize, "Linkage.gauge_table[0]");
    UnloadedGauge gauge;
    // The length is not yet known, so this hop vouches for the first byte only.
    const uint32_t name = in.pointee(header + layout::kHeaderName, 1, "GaugeHeader.name");
    gauge.name = in.text(name, "GaugeHeader.name");
    if (gauge.name.empty()) fail(image.path, "GaugeHeader.name is an empty string");
    if (gauge.name.size() > kMaxNameLength) {
        fail(image.path,
             "GaugeHeader.name is longer than " + std::to_string(kMaxNameLength) + " characters");
    }
    gauge.width_hint = in.u32(header + layout::kHeaderWidthHint, "GaugeHeader.width_hint");
    // Two hops: the header points to an array of pointers, whose first entry points to the root.
    // Only that 4-byte entry is read.
    const uint32_t elements =
        in.pointee(header + layout::kHeaderElements, 4, "GaugeHeader.elements");
    const uint32_t root =
        in.pointee(elements, layout::kElementHeaderSize, "GaugeHeader.elements[0]");
    gauge.root_resource_id = in.u32(root + layout::kElementResourceId, "root element resource_id");
    return gauge;
}

}  // namespace gaugehost
