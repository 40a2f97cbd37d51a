// The start-up steps of the module's submodules. Each creates its
// submodule, fills it in registration order and attaches it to `parent`;
// each throws the Python error when a step fails.
#pragma once

#include <Python.h>

namespace tolv::module {

// Database, Connection and QueryResult.
void add_database_classes(PyObject* parent);
void add_knn_module(PyObject* parent);
void add_lstm_module(PyObject* parent);
void add_spread_module(PyObject* parent);
void init_louvain_module(PyObject* parent);
void init_search_module(PyObject* parent);
void init_dream_module(PyObject* parent);
// Private test hooks (not in __all__).
void add_test_hooks(PyObject* parent);

}  // namespace tolv::module
