// The host at its edges: broken files and misbehaving gauge code give one
// clear error naming the file and the fault, and never take the host down.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>

#include "host/error.h"
#include "host/live/live_gauge.h"
#include "host/module/gauge_model.h"
#include "host/pe/pe_image.h"
#include "host/services/gauge_instance.h"
#include "support/record_offsets.h"
#include "support/test_paths.h"

using namespace gaugehost;
using namespace testrecords;

namespace {

// The good module that the broken files below are made from; tests change copies of its bytes,
// never the file itself.
const std::string kFlaps = testpaths::module("dunmo.flaps.gau");

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// caller gets the path and opens the file.
std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = testpaths::scratch(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

// Turns an address relative to the image base into a position in the file. With a section at rva
// 0x3000 whose raw data starts at 0x1200, rva 0x3010 gives 0x1210. The range is bounded by the raw
// size, because memory past it has no bytes in the file to patch.
uint32_t file_offset_of_rva(const PeImage& image, uint32_t rva) {
    for (const PeSection& s : image.sections) {
        if (rva >= s.virtual_address && rva < s.virtual_address + s.raw_size) {
            return s.raw_offset + (rva - s.virtual_address);
        }
    }
    ADD_FAILURE() << "rva not in a section";
    return 0;
}

// Overwrites four bytes in place, so nothing after them moves. There is no bounds check: `at` + 4
// must not pass the end of `bytes`.
void put_u32(std::vector<uint8_t>& bytes, uint32_t at, uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

// Expects loading (and reading the records of) `path` to fail with a
// message that names the file and contains `fault`.
void expect_load_error(const std::string& path, const std::string& fault) {
    try {
        GaugeInstance gauge(path);
        gauge.read();
        // ADD_FAILURE records the failure without throwing, so the handler below does not see it.
        // An exception of another type is not caught here either and fails the test through gtest.
        ADD_FAILURE() << path << " loaded, expected: " << fault;
    } catch (const HostError& error) {
        std::string message = error.what();
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_NE(message.find(fault), std::string::npos)
            << "expected '" << fault << "' in: " << message;
    }
}

struct BrokenFile {
    const char* name;
    // Gets the parsed good module, for finding offsets, and its own copy of the file's bytes to
    // break; returns what is to be written.
    std::function<std::vector<uint8_t>(const PeImage&, std::vector<uint8_t>)> make;
    const char* fault;
};

TEST(BrokenFiles, each_gives_a_clear_error_naming_the_file) {
    const BrokenFile cases[] = {
        {"text.gau",
         [](const PeImage&, std::vector<uint8_t>) {
             std::string text = "[Window00]\ngauge00=dunmo.flaps, 10, 10\n";
             return std::vector<uint8_t>(text.begin(), text.end());
         },
         "not a PE file"},
        {"empty.gau", [](const PeImage&, std::vector<uint8_t>) { return std::vector<uint8_t>(); },
         "not a PE file"},
        {"truncated.gau",
         [](const PeImage&, std::vector<uint8_t> b) {
             b.resize(b.size() / 2);
             return b;
         },
         "truncated"},
        {"header_only.gau",
         [](const PeImage&, std::vector<uint8_t> b) {
             b.resize(0x100);
             return b;
         },
         "truncated"},
        {"amd64.gau",
         [](const PeImage&, std::vector<uint8_t> b) {
             // The four bytes at 0x3C hold the offset of the PE signature. The signature is four
             // bytes long and the machine field follows it, low byte first, so 0x64, 0x86 reads as
             // 0x8664, AMD64.
             uint32_t pe = 0;
             std::memcpy(&pe, b.data() + 0x3C, 4);
             b[pe + 4] = 0x64;
             b[pe + 5] = 0x86;
             return b;
         },
         "machine"},
        {"no_linkage.gau",
         [](const PeImage&, std::vector<uint8_t> b) {
             const char name[] = "Linkage";
             // Searches for seven characters, without the closing zero. Changing one letter in
             // place keeps every offset valid. Were the name not found, the file would stay good,
             // load, and fail the test rather than pass unnoticed.
             auto at = std::search(b.begin(), b.end(), name, name + 7);
             if (at != b.end()) at[6] = 'X';
             return b;
         },
         "Linkage"},
        {"no_import_table.gau",
         [](const PeImage&, std::vector<uint8_t> b) {
             const char name[] = "ImportTable";
             auto at = std::search(b.begin(), b.end(), name, name + 11);
             if (at != b.end()) at[0] = 'X';
             return b;
         },
         "ImportTable"},
        {"reloc_outside.gau",
         [](const PeImage& image, std::vector<uint8_t> b) {
             for (const PeSection& s : image.sections) {
                 // A relocation section opens with the rva of the first block's page, so this
                 // sends that block's fixups far beyond the image.
                 if (s.name == ".reloc") put_u32(b, s.raw_offset, 0x7FFF0000);
             }
             return b;
         },
         "reloc"},
        {"header_pointer_outside.gau",
         [](const PeImage& image, std::vector<uint8_t> b) {
             uint32_t linkage = image.find_export("Linkage")->rva;
             // The field holds an absolute address, hence the preferred base in the sum: the
             // result lies 0x1000 past the image's end.
             put_u32(b, file_offset_of_rva(image, linkage + linkage::kGaugeTable),
                     image.preferred_base + image.size_of_image + 0x1000);
             return b;
         },
         "outside the module image"},
    };
    PeImage flaps = load_pe_file(kFlaps);
    // Each `make` takes the bytes by value, so every case starts from the good file and damage
    // does not add up.
    for (const BrokenFile& c : cases) {
        SCOPED_TRACE(c.name);
        expect_load_error(write_file(c.name, c.make(flaps, flaps.file)), c.fault);
    }
}

TEST(BrokenFiles, a_missing_file_is_named) {
    expect_load_error(testpaths::scratch("no-such-gauge.gau"), "no-such-gauge.gau");
}

TEST(BrokenFiles, a_cyclic_element_chain_is_rejected_not_walked_forever) {
    // A walk with no check for cycles would hang here instead of failing an expectation.
    expect_load_error(testpaths::fixture("cyclic_chain.gau"), "cycle");
}

TEST(BrokenFiles, records_the_host_must_fill_may_not_lie_in_read_only_memory) {
    expect_load_error(testpaths::fixture("readonly_element.gau"), "read-only memory");
}

TEST(BrokenFiles, a_needle_table_the_host_must_fill_may_not_lie_in_read_only_memory) {
    // The address between the two halves of the message is not fixed by the test, so each half is
    // checked by a load of its own.
    expect_load_error(testpaths::fixture("readonly_table.gau"), "nonlinearity table at 0x");
    expect_load_error(testpaths::fixture("readonly_table.gau"),
                      "lies in read-only memory, but the host must write into it");
}

TEST(BrokenFiles, a_needle_counting_table_rows_without_a_table_is_rejected) {
    PeImage image = load_pe_file(kFlaps);
    uint32_t needle_rva = 0;
    {
        // Loaded at the preferred base, so that subtracting this base from the record's address
        // gives its rva, which leads to its place in the file.
        GaugeInstance gauge(kFlaps, {.base = image.preferred_base});
        needle_rva = gauge.read().elements.at(1).address - image.preferred_base;
    }
    std::vector<uint8_t> bytes = image.file;
    // Only the table pointer is cleared; the row count stays at 9, which the expected message
    // quotes.
    put_u32(bytes, file_offset_of_rva(image, needle_rva + needle::kNonlinearity), 0);
    std::string path = write_file("count_without_table.gau", bytes);
    try {
        // At another base the loader would add the shift to the cleared pointer: moved up by
        // 0x10000000, zero would become 0x10000000 and pass for a table.
        GaugeInstance gauge(path, {.base = image.preferred_base});  // no relocation to mask it
        ADD_FAILURE() << "loaded";
    } catch (const HostError& error) {
        EXPECT_NE(std::string(error.what()).find("nonlinearity_count 9 with no table"),
                  std::string::npos)
            << error.what();
    }
}

// The faulty fixture's needles, in chain order after the root.
// The runaway loop spends its 40 M units in about a second here, past the
// routine time limit: the budget, not the clock, is under test.
constexpr ModuleOptions kBudgetOnly{.time_limit = std::chrono::seconds(60)};

class FaultyCallbacks : public ::testing::Test {
  protected:
    GaugeInstance gauge{testpaths::fixture("faulty_callbacks.gau"), kBudgetOnly};
    // Must stay declared after `gauge`, since members are initialised in order of declaration and
    // this one reads from it.
    GaugeModel model = gauge.read();

    // Calls one needle's callback directly, with its source's address as the only argument, and
    // returns the error text. A callback that returns normally gives "" and leaves `fault` at its
    // earlier value, so tests check the message as well.
    std::string call_callback(size_t element) {
        const NeedleFields& needle = *model.elements.at(element).needle;
        try {
            gauge.emulator().call(needle.callback, {needle.source.address});
        } catch (const HostError& error) {
            fault = error.fault();
            return error.what();
        }
        return "";
    }
    FaultKind fault = FaultKind::kNone;  // of the last failed call_callback
};

TEST_F(FaultyCallbacks, each_fault_is_reported_with_the_file_and_the_host_goes_on) {
    struct Case {
        size_t element;
        FaultKind kind;
    };
    const Case cases[] = {
        {1, FaultKind::kBudget}, {2, FaultKind::kUnmappedRead}, {3, FaultKind::kBadPop}};
    // All cases share one gauge, so each fault must also leave it fit for the next case.
    for (const Case& c : cases) {
        std::string message = call_callback(c.element);
        EXPECT_NE(message.find("faulty_callbacks.gau"), std::string::npos) << message;
        EXPECT_EQ(fault, c.kind) << message;
        // After each fault the same gauge still runs its routines.
        gauge.services().clear_calls();
        // The record was emptied just before, so the one call counted below comes from this
        // update.
        gauge.update();
        EXPECT_EQ(gauge.services().calls().size(), 1u);
    }
}

TEST_F(FaultyCallbacks, unmapped_read_names_the_address) {
    // The second call runs only if the expectation fails, to print the message.
    EXPECT_NE(call_callback(2).find("0x00000010"), std::string::npos) << call_callback(2);
}

TEST_F(FaultyCallbacks, integer_division_by_zero_is_an_error_not_a_crash) {
    std::string message = call_callback(4);
    EXPECT_NE(message.find("faulty_callbacks.gau"), std::string::npos) << message;
    EXPECT_EQ(fault, FaultKind::kProcessorException) << message;
}

TEST(FaultyGauge, a_fault_keeps_its_kind_through_the_callback_and_routine_that_ran_it) {
    LiveGauge live(testpaths::fixture("faulty_callbacks.gau"), kBudgetOnly);
    live.open();
    try {
        // The callback runs inside Update, so the error passes through two layers, each adding its
        // context, before it arrives here.
        live.update();
        ADD_FAILURE() << "the runaway callback returned";
    } catch (const HostError& error) {
        const std::string message = error.what();
        EXPECT_EQ(error.fault(), FaultKind::kBudget) << message;
        EXPECT_NE(message.find("[in a value callback of the needle"), std::string::npos) << message;
        EXPECT_NE(message.find("[in Update]"), std::string::npos) << message;
    }
}

}  // namespace

// Context added on the way out: each in order, a repeat counted rather than
// written again, the fault kind kept.
TEST(HostErrorContext, repeats_are_counted_in_place_and_the_fault_kind_stays) {
    const HostError first("gauge.gau: read of 0x00000000", FaultKind::kUnmappedRead);
    // Three equal contexts in a row become one with "(x3)". The last is equal too, but "[in
    // Update]" stands between, so it is written out again.
    const HostError e = first.with_context(" [in a callback]")
                            .with_context(" [in a callback]")
                            .with_context(" [in a callback]")
                            .with_context(" [in Update]")
                            .with_context(" [in a callback]");
    EXPECT_STREQ(e.what(),
                 "gauge.gau: read of 0x00000000 [in a callback] (x3) [in Update] [in a callback]");
    EXPECT_EQ(e.fault(), FaultKind::kUnmappedRead);
    EXPECT_STREQ(first.what(), "gauge.gau: read of 0x00000000")
        << "the first error is left as it was";
}
