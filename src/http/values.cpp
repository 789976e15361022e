/*
 * Keeps each key's values in an ordered map whose transparent comparison lets reads and Del search
 * by string_view without building a string; only Set and Add copy the key.
 */
#include "http/values.h"

namespace brl::http {

std::string Values::Get(std::string_view key) const {
  auto it = m_.find(key);
  return it == m_.end() || it->second.empty() ? std::string() : it->second.front();
}

const std::vector<std::string>* Values::Find(std::string_view key) const {
  auto it = m_.find(key);
  // Points into the map, so Del of this key leaves it dangling.
  return it == m_.end() ? nullptr : &it->second;
}

bool Values::Has(std::string_view key) const { return m_.find(key) != m_.end(); }

void Values::Set(std::string_view key, std::string_view value) { m_[std::string(key)] = {std::string(value)}; }

void Values::Add(std::string_view key, std::string_view value) { m_[std::string(key)].push_back(std::string(value)); }

void Values::Del(std::string_view key) {
  auto it = m_.find(key);
  if (it != m_.end()) m_.erase(it);
}

}  // namespace brl::http
