// The class `DensityWriter`: sends threshold probabilities of a distribution.
#include <Python.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "channels/writers.h"
#include "python/convert.h"
#include "python/one_method_writer.h"
#include "python/writer_objects.h"

namespace tallo::python {
namespace {

// The three parameters are a text distribution name, the float rows of params and an optional
// float timestamp. The docstring begins with the text signature in the interpreter's
// "name(...)\n--\n\n" form.
constexpr auto write_signature = documented<arg::Text, arg::FloatRows, arg::OptionalFloat>(
    {PyDensityWriter::name, "write"}, "write($self, distribution, params, timestamp)\n--\n\n");

}  // namespace

// An unknown distribution, a malformed `params` or a parameter outside its
// domain is the host's ValueError.
Ref make_density_writer_class() {
    // The declared Raises::ValueError must match the error kind that the write lambda returns,
    // std::optional<ValueError>.
    return make_writer_class<PyDensityWriter, write_signature, Raises::ValueError>(
        "Fan-out density writer.  A single call dispatches to every comparison\n"
        "threshold registered for the source, computing CDF or SF element-wise\n"
        "across all value-space slots (e.g. particle-filter particles).\n"
        "\n"
        "Supported distributions and their `params` layout (each inner list is a\n"
        "Vector with one value per particle / value-space slot):\n"
        "- `\"normal\"`      → `[means, stds]`\n"
        "- `\"lognormal\"`   → `[log_means, log_stds]`  (natural-log space)\n"
        "- `\"exponential\"` → `[rates]`\n"
        "- `\"uniform\"`     → `[lows, highs]`",
        [](PyDensityWriter& object, const std::string& distribution, std::vector<Vector> params,
           std::optional<double> timestamp) -> std::optional<ValueError> {
            // Parses the name and the rows into a distribution or a ValueError. params is moved
            // because the lambda owns the converted rows.
            auto chosen = distribution_of(distribution, std::move(params));
            // On a failed parse the error is returned before the writer is touched, so nothing is
            // written.
            if (!chosen) return chosen.error();
            // A missing timestamp is passed on as nullopt.
            object.writer.write(chosen.value(), timestamp);
            // No error here means the method returns None.
            return std::nullopt;
        });
}

}  // namespace tallo::python
