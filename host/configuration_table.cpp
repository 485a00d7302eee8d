/*
 * Keeps GUID and pointer pairs in one vector and the installers' sizes in a parallel one, where
 * the same index describes the same entry. Each successful change ends in Publish, because growing
 * the vector may move the array that callers walk.
 */
#include "host/configuration_table.h"

namespace host {

ConfigurationTable::ConfigurationTable(UINTN* count, EFI_CONFIGURATION_TABLE** entries)
    : count_(count), published_(entries) {
  Publish();
}

EFI_STATUS ConfigurationTable::Install(const EFI_GUID* guid, void* table, std::optional<UINTN> size) {
  if (guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Counted before the lookup, so removing an absent GUID counts too.
  ++installs_;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!GuidEqual(&entries_[i].VendorGuid, guid)) {
      continue;
    }
    if (table == nullptr) {
      // Both vectors must lose the same index, or later sizes would belong to the wrong GUID.
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      sizes_.erase(sizes_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      entries_[i].VendorTable = table;
      sizes_[i] = size;
    }
    Publish();
    return EFI_SUCCESS;
  }
  if (table == nullptr) {
    return EFI_NOT_FOUND;
  }
  entries_.push_back(EFI_CONFIGURATION_TABLE{*guid, table});
  sizes_.push_back(size);
  Publish();
  return EFI_SUCCESS;
}

void ConfigurationTable::Publish() {
  *count_ = entries_.size();
  *published_ = entries_.empty() ? nullptr : entries_.data();
}

void* ConfigurationTable::Find(const EFI_GUID& guid) const {
  for (const EFI_CONFIGURATION_TABLE& entry : entries_) {
    if (GuidEqual(&entry.VendorGuid, &guid)) {
      return entry.VendorTable;
    }
  }
  return nullptr;
}

// An empty result means either an unknown GUID or an entry installed without a size.
std::optional<UINTN> ConfigurationTable::SizeOf(const EFI_GUID& guid) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (GuidEqual(&entries_[i].VendorGuid, &guid)) {
      return sizes_[i];
    }
  }
  return std::nullopt;
}

}  // namespace host
