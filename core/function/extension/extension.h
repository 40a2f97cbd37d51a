// Compiled-in extensions and the registry that loads them.
//
// An `Extension` has a name and a `load` that registers its functions into
// the function registry of the context it is given. `ExtensionRegistry`
// keeps the extensions in registration order with a loaded flag per name;
// `load_all` loads them in that order and reports every outcome, so one
// failing extension neither stops the others nor hides its error.
//
// Thread safety: extensions hold no state and may be shared. The
// `ExtensionRegistry` has no lock of its own; the database keeps it behind
// its own mutex. `load_all` takes the function registry's mutex through
// each extension's registrations.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/common/file/file_system.h"
#include "core/function/registry/function_registry.h"

namespace tolv {

// What an extension may reach while it loads. The compiled-in extensions
// use only `function_registry`.
struct ExtensionContext {
  FunctionRegistryHandle function_registry;
  std::shared_ptr<SharedCatalog> catalog;
  std::shared_ptr<VirtualFileSystem> vfs;
};

class Extension {
 public:
  virtual ~Extension() = default;
  // "JSON", "FTS", "VECTOR", ...
  virtual std::string name() const = 0;
  // Registers the extension's functions; an error text when it cannot.
  virtual std::expected<void, std::string> load(const ExtensionContext& context) const = 0;
};

// One entry of `load_all`'s report: the extension's name and its outcome.
using ExtensionLoadStatus = std::pair<std::string, std::expected<void, std::string>>;

class ExtensionRegistry {
 public:
  // Appends the extension (a second registration appends it again) and sets
  // the loaded flag of its name to false.
  void register_extension(std::shared_ptr<const Extension> extension);

  // Loads every extension in list order; a failure does not stop the walk.
  // A success sets the name's loaded flag. One pair per extension, in order.
  std::vector<ExtensionLoadStatus> load_all(const ExtensionContext& context);

  const std::vector<std::shared_ptr<const Extension>>& extensions() const { return extensions_; }
  // Loaded flag by extension name (as the extension gives it, case kept),
  // in byte-wise name order.
  const std::map<std::string, bool, std::less<>>& loaded() const { return loaded_; }

 private:
  std::vector<std::shared_ptr<const Extension>> extensions_;
  std::map<std::string, bool, std::less<>> loaded_;
};

}  // namespace tolv
