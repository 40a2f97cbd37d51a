/*
 * Keeps registered extensions in a list and walks it to load them, collecting each outcome along
 * the way.
 */
#include "core/function/extension/extension.h"

namespace tolv {

void ExtensionRegistry::register_extension(std::shared_ptr<const Extension> extension) {
  if (!extension) return;
  // Must precede the move below, which empties `extension`.
  loaded_.insert_or_assign(extension->name(), false);
  extensions_.push_back(std::move(extension));
}

std::vector<ExtensionLoadStatus> ExtensionRegistry::load_all(const ExtensionContext& context) {
  std::vector<ExtensionLoadStatus> report;
  report.reserve(extensions_.size());
  for (const auto& extension : extensions_) {
    std::string name = extension->name();
    auto status = extension->load(context);
    // A failure leaves the flag untouched, so an earlier success stays recorded.
    if (status) loaded_.insert_or_assign(name, true);
    report.emplace_back(std::move(name), std::move(status));
  }
  return report;
}

}  // namespace tolv
