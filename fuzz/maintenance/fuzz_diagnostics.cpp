// What the maintenance code reads from outside: UUCP lock files other programs write, a modem's
// answers, /etc/os-release, /proc/meminfo and /proc/cpuinfo, and the text a user types into the
// data manager's conditions dialog. The first byte picks the reader; none may crash, and a typed
// text may only ever make a condition that compiles to a plain comparison or fails to compile.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "maintenance/config_report.h"
#include "maintenance/fax_cleanup.h"
#include "maintenance/lock_owner.h"
#include "maintenance/modem_probe.h"
#include "store/field.h"
#include "store/xbase_expr.h"

namespace {

const std::vector<pellora::store::FieldLayout>& fields() {
    static const std::vector<pellora::store::FieldLayout> layout =
        pellora::store::layoutFields({{"FROM", 'C', 20, 0}, {"RECIPIENT", 'C', 35, 0}, {"PHONE", 'C', 25, 0}});
    return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    using namespace pellora::maintenance;
    switch (data[0] % 6) {
        case 0: {
            const long pid = parseLockPid(text);
            if (pid < 0 || pid > 4194304) __builtin_trap();
            break;
        }
        case 1: {
            const std::string clean = cleanModemAnswer(text, "ATI");
            if (clean.size() > 200) __builtin_trap();
            for (char c : clean)
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) __builtin_trap();
            break;
        }
        case 2: osPrettyName(text); break;
        case 3: parseMemInfo(text); break;
        case 4: {
            std::string model;
            int count = 0;
            parseCpuInfo(text, model, count);
            break;
        }
        case 5: {
            const std::string typed(text.substr(0, 35));
            for (bool exact : {true, false}) {
                const std::string condition = matchCondition(MatchField::Recipient, typed, exact);
                try {
                    auto e = pellora::store::Expression::compile(condition, fields());
                    if (e.type() != pellora::store::XType::Logical) __builtin_trap();
                    std::string record(1 + 20 + 35 + 25, ' ');
                    e.evaluateLogical(reinterpret_cast<const std::uint8_t*>(record.data()));
                } catch (const pellora::store::ExpressionError&) {
                }
            }
            break;
        }
    }
    return 0;
}
