// Which modules this program's rows of the shipped-module suite may name,
// from the macros its build gives it (see support/suite_target.h).
#include "support/suite_target.h"

namespace shipped {

const SuiteTarget& suite_target() {
#ifdef DESCRIBED_MODULE_FILES
    static const SuiteTarget target{nullptr, DESCRIBED_MODULE_FILES, DESCRIBED_MODULE_DIR};
#else
    static const SuiteTarget target{GAUGE_MODULE_FILE, nullptr, nullptr};
#endif
    return target;
}

}  // namespace shipped
