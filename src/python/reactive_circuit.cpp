// The class `ReactiveCircuit`: a shared reactive circuit that the host builds,
// feeds and updates by hand. Every method but the constructor and
// `from_sum_product` releases the interpreter lock around its circuit
// operation; those two keep it and take no mutex.
#include "python/reactive_circuit.h"

#include <Python.h>

#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "circuit/clustering.h"
#include "python/classes.h"
#include "python/convert.h"
#include "python/error.h"
#include "python/frame.h"
#include "python/interruptible.h"
#include "python/method.h"
#include "python/ref.h"
#include "python/results.h"

namespace tallo::python {

using host::RCVariant;
using host::SumProduct;
using host::TokenValues;

namespace {

// Every signature below is declared with this name and its method name.
constexpr std::string_view class_name = PyReactiveCircuit::name;

// returns a new reference: a new ReactiveCircuit object over `circuit`
Ref object_of(RCVariant circuit) { return new_instance(PyReactiveCircuit{std::move(circuit)}); }

// The single UInt32 argument is value_size. This docstring also serves as the class docstring.
constexpr auto new_signature = documented<arg::UInt32>({class_name, "__new__"}, "ReactiveCircuit(value_size)\n--\n\n");

// The type argument goes unused. call_new matches args and kwargs against new_signature and passes
// the converted value_size to the lambda.
PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return call_new(new_signature, args, kwargs, [](std::uint32_t value_size) {
        return object_of(RCVariant::create(value_size));
    });
}

// A static method: the signature has no $self.
constexpr auto from_sum_product_signature = documented<arg::UInt32, arg::IndexRows, arg::Text>(
    {class_name, "from_sum_product"}, "from_sum_product(value_size, sum_product, target_token)\n--\n\n");

// The first argument is ignored because there is no object. The table registers this method with
// METH_STATIC.
PyObject* from_sum_product(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_static(from_sum_product_signature, args, nargs, kwnames,
                       [](std::uint32_t value_size, SumProduct sum_product, std::string target_token) {
                           // Unlike the instance methods, this builds the circuit with the
                           // interpreter lock held, so other Python threads wait for the whole
                           // build.
                           return object_of(RCVariant::from_sum_product(value_size, sum_product, target_token));
                       });
}

constexpr auto add_leaf_signature = documented<arg::FloatList, arg::Float, arg::Text>(
    {class_name, "add_leaf"}, "add_leaf($self, initial_value, initial_timestamp, token)\n--\n\n");

// released copies the circuit handle, releases the lock and runs the lambda. add_leaf's return
// value goes through ResultOf. Raises::nothing requires a return type that carries no error; a
// mismatch does not compile.
constexpr FastMethod add_leaf = released<&PyReactiveCircuit::circuit, add_leaf_signature, Raises::nothing>(
    [](const RCVariant& circuit, Vector initial_value, double initial_timestamp, std::string token) {
        // The vector and the token are moved, since the lambda owns the converted values.
        return circuit.add_leaf(std::move(initial_value), initial_timestamp, std::move(token));
    });

constexpr auto update_leaf_signature = documented<arg::UInt32, arg::FloatList, arg::Float>(
    {class_name, "update_leaf"}, "update_leaf($self, leaf_index, new_value, timestamp)\n--\n\n");

constexpr FastMethod update_leaf = released<&PyReactiveCircuit::circuit, update_leaf_signature, Raises::nothing>(
    [](const RCVariant& circuit, std::uint32_t leaf_index, Vector new_value, double timestamp) {
        // This work returns nothing, so the method returns None.
        circuit.update_leaf(leaf_index, std::move(new_value), timestamp);
    });

constexpr auto add_sum_product_signature = documented<arg::IndexRows, arg::Text>(
    {class_name, "add_sum_product"}, "add_sum_product($self, sum_product, target_token)\n--\n\n");

constexpr FastMethod add_sum_product =
    released<&PyReactiveCircuit::circuit, add_sum_product_signature, Raises::nothing>(
        [](const RCVariant& circuit, const SumProduct& sum_product, const std::string& target_token) {
            // The converted rows and token are taken by const reference for the length of the
            // work.
            circuit.add_sum_product(sum_product, target_token);
        });

constexpr auto adapt_signature =
    documented<arg::Float, arg::UInt32>({class_name, "adapt"}, "adapt($self, bin_size, number_bins)\n--\n\n");

constexpr FastMethod adapt = released<&PyReactiveCircuit::circuit, adapt_signature, Raises::nothing>(
    [](const RCVariant& circuit, double bin_size, std::uint32_t number_bins) {
        // The boundaries are computed inside the work, so this step also runs without the
        // interpreter lock.
        circuit.adapt(clustering::equal_width_boundaries(bin_size, number_bins));
    });

// The result step of `update` and `full_update`, whose result keeps the
// interpreter's own error where it cannot be made (results.h).
constexpr auto update_result = [](const TokenValues& values) { return update_result_to_py(values); };

// An empty parameter list makes released return a METH_NOARGS PyCFunction rather than a
// FastMethod, hence the type below and the flags in the table.
constexpr auto update_signature = documented<>({class_name, "update"}, "update($self)\n--\n\n");

// update_result, passed as the second argument, replaces ResultOf. It runs after the work, with
// the lock retaken.
constexpr PyCFunction update = released<&PyReactiveCircuit::circuit, update_signature, Raises::nothing>(
    [](const RCVariant& circuit) { return circuit.update(); }, update_result);

constexpr auto full_update_signature = documented<>({class_name, "full_update"}, "full_update($self)\n--\n\n");

// Uses the same result step as update, so both methods return the same shape.
constexpr PyCFunction full_update = released<&PyReactiveCircuit::circuit, full_update_signature, Raises::nothing>(
    [](const RCVariant& circuit) { return circuit.full_update(); }, update_result);

constexpr auto gradient_update_signature =
    documented<>({class_name, "gradient_update"},
                 "gradient_update($self)\n--\n\n"
                 "Reactive update with gradients unpacked by leaf name.\n"
                 "Raises `RuntimeError` if the semiring is not `ProbGradient`.");

// RuntimeError requires gradient_update to return an error of the runtime kind. A returned error
// is raised with its message before any result is built.
constexpr PyCFunction gradient_update =
    released<&PyReactiveCircuit::circuit, gradient_update_signature, Raises::RuntimeError>(
        [](const RCVariant& circuit) { return circuit.gradient_update(); });

constexpr auto full_gradient_update_signature =
    documented<>({class_name, "full_gradient_update"},
                 "full_gradient_update($self)\n--\n\n"
                 "Full (invalidating) update with gradients unpacked by leaf name.\n"
                 "Raises `RuntimeError` if the semiring is not `ProbGradient`.");

constexpr PyCFunction full_gradient_update =
    released<&PyReactiveCircuit::circuit, full_gradient_update_signature, Raises::RuntimeError>(
        [](const RCVariant& circuit) { return circuit.full_gradient_update(); });

// Five parameters: a map of text to floats, lr, loss, an optional list of atom names and a
// timestamp.
constexpr auto fit_signature = documented<arg::TextFloatMap, arg::Float, arg::Float, arg::OptionalTexts, arg::Float>(
    {class_name, "fit"},
    "fit($self, gradients, lr, loss, atoms, timestamp)\n--\n\n"
    "One gradient-descent step over leaf probabilities.\n"
    "Raises `RuntimeError` if the semiring is not `ProbGradient`.");

constexpr FastMethod fit = released<&PyReactiveCircuit::circuit, fit_signature, Raises::RuntimeError>(
    [](const RCVariant& circuit, const gradients::Derivatives& gradients, double lr, double loss,
       const std::optional<std::vector<std::string>>& atoms, double timestamp) {
        // RuntimeError is declared, so fit's returned error of the runtime kind is raised with its
        // message.
        return circuit.fit(gradients, lr, loss, atoms, timestamp);
    });

constexpr auto lift_leaf_signature =
    documented<arg::UInt32>({class_name, "lift_leaf"}, "lift_leaf($self, index)\n--\n\n");

// lift_leaf returns nothing, so the result is None.
constexpr FastMethod lift_leaf = released<&PyReactiveCircuit::circuit, lift_leaf_signature, Raises::nothing>(
    [](const RCVariant& circuit, std::uint32_t index) { circuit.lift_leaf(index); });

constexpr auto drop_leaf_signature =
    documented<arg::UInt32>({class_name, "drop_leaf"}, "drop_leaf($self, index)\n--\n\n");

// Same shape as lift_leaf: one index and a result of None.
constexpr FastMethod drop_leaf = released<&PyReactiveCircuit::circuit, drop_leaf_signature, Raises::nothing>(
    [](const RCVariant& circuit, std::uint32_t index) { circuit.drop_leaf(index); });

constexpr auto to_dot_signature = documented<arg::Text>({class_name, "to_dot"}, "to_dot($self, path)\n--\n\n");

// OSError matches to_dot's return of the io error kind.
constexpr FastMethod to_dot = released<&PyReactiveCircuit::circuit, to_dot_signature, Raises::OSError>(
    [](const RCVariant& circuit, const std::string& path) { return circuit.to_dot(path); });

// The exports run their Graphviz programs on a thread of their own while the
// caller waits for Ctrl-C: it kills the running program and raises once the
// export has ended, with the files as a failed program leaves them. A file
// error raises OSError, a failed program RuntimeError.
template <class Export>
Ref export_interruptibly(Export work) {
    // AfterStop::wait makes a Ctrl-C wait, without the lock, until the export has ended before
    // PyError propagates, so the files are as the killed program left them.
    const std::optional<graphviz::ExportError> failed = interruptible(std::move(work), AfterStop::wait);
    // ExportError holds one of two error kinds. Visiting it picks the raise_error overload for the
    // held kind, which raises and never returns.
    if (failed) std::visit([](const auto& error) { raise_error(error); }, *failed);
    // A successful export returns None.
    return none();
}

// keep_dot is a flag.
constexpr auto to_svg_signature =
    documented<arg::Text, arg::Flag>({class_name, "to_svg"}, "to_svg($self, path, keep_dot)\n--\n\n");

// Uses call_method directly instead of released, because the work must go through interruptible.
PyObject* to_svg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The outer lambda runs with the interpreter lock held; interruptible releases the lock around
    // the work.
    return call_method<PyReactiveCircuit>(
        to_svg_signature, self, args, nargs, kwnames, [](PyReactiveCircuit& object, std::string path, bool keep_dot) {
            // Captures a copy of the circuit handle and the moved path, so the job owns what it
            // uses and may outlive this call.
            return export_interruptibly(
                [circuit = object.circuit, path = std::move(path), keep_dot](std::stop_token cancel) {
                    // The stop token is handed to to_svg so a requested stop can reach the running
                    // export.
                    return circuit.to_svg(path, keep_dot, std::move(cancel));
                });
        });
}

constexpr auto to_combined_svg_signature =
    documented<arg::Text>({class_name, "to_combined_svg"}, "to_combined_svg($self, path)\n--\n\n");

PyObject* to_combined_svg(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method<PyReactiveCircuit>(to_combined_svg_signature, self, args, nargs, kwnames,
                                          [](PyReactiveCircuit& object, std::string path) {
                                              // Same path as to_svg: the work owns a copy of the
                                              // handle and the path, and it waits after a stop.
                                              return export_interruptibly(
                                                  [circuit = object.circuit,
                                                   path = std::move(path)](std::stop_token cancel) {
                                                      // The token lets a Ctrl-C reach the combined export.
                                                      return circuit.to_combined_svg(path, std::move(cancel));
                                                  });
                                          });
}

// The class docstring is the constructor's signature text.
constexpr const char* class_doc = new_signature.doc;

// FastMethod entries are wrapped by fastcall and flagged METH_FASTCALL | METH_KEYWORDS. The four
// parameterless updates use METH_NOARGS. The all-null entry ends the table.
PyMethodDef methods[] = {
    {"from_sum_product", fastcall(from_sum_product), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     from_sum_product_signature.doc},
    {"add_leaf", fastcall(add_leaf), METH_FASTCALL | METH_KEYWORDS, add_leaf_signature.doc},
    {"update_leaf", fastcall(update_leaf), METH_FASTCALL | METH_KEYWORDS, update_leaf_signature.doc},
    {"add_sum_product", fastcall(add_sum_product), METH_FASTCALL | METH_KEYWORDS, add_sum_product_signature.doc},
    {"adapt", fastcall(adapt), METH_FASTCALL | METH_KEYWORDS, adapt_signature.doc},
    {"update", update, METH_NOARGS, update_signature.doc},
    {"full_update", full_update, METH_NOARGS, full_update_signature.doc},
    {"gradient_update", gradient_update, METH_NOARGS, gradient_update_signature.doc},
    {"full_gradient_update", full_gradient_update, METH_NOARGS, full_gradient_update_signature.doc},
    {"fit", fastcall(fit), METH_FASTCALL | METH_KEYWORDS, fit_signature.doc},
    {"lift_leaf", fastcall(lift_leaf), METH_FASTCALL | METH_KEYWORDS, lift_leaf_signature.doc},
    {"drop_leaf", fastcall(drop_leaf), METH_FASTCALL | METH_KEYWORDS, drop_leaf_signature.doc},
    {"to_dot", fastcall(to_dot), METH_FASTCALL | METH_KEYWORDS, to_dot_signature.doc},
    {"to_svg", fastcall(to_svg), METH_FASTCALL | METH_KEYWORDS, to_svg_signature.doc},
    {"to_combined_svg", fastcall(to_combined_svg), METH_FASTCALL | METH_KEYWORDS, to_combined_svg_signature.doc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Joins the class docstring, construct as the constructor and the method table into the class
// object.
Ref make_reactive_circuit_class() { return make_class<PyReactiveCircuit>(class_doc, construct, methods); }

}  // namespace tallo::python
