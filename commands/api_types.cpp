#include "commands/api_types.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace commands {

namespace {

using records::TypeKind;

bool is_identifier(std::string_view key) {
  if (key.empty()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

std::string ts_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string property(std::string_view key) {
  return is_identifier(key) ? std::string(key) : ts_quoted(key);
}

// "device_add_ip" -> "DeviceAddIp", "lf://close-requested" -> "CloseRequested".
std::string pascal(std::string_view name) {
  if (auto scheme = name.find("://"); scheme != std::string_view::npos) name.remove_prefix(scheme + 3);
  std::string out;
  bool up = true;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) {
      up = true;
      continue;
    }
    out += up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    up = false;
  }
  return out;
}

// The declared name as an identifier: "variant Command::Go" -> "CommandGo".
std::string declared_name(std::string_view name) {
  if (auto space = name.rfind(' '); space != std::string_view::npos) name.remove_prefix(space + 1);
  std::string out;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out += c;
  }
  return out.empty() ? std::string("Record") : out;
}

class Writer {
 public:
  std::string type(const records::Type& t) {
    switch (t.kind) {
      case TypeKind::boolean:
        return "boolean";
      case TypeKind::unsigned_integer:
      case TypeKind::signed_integer:
      case TypeKind::number:
        return "number";
      case TypeKind::string:
        return "string";
      case TypeKind::raw:
        return "unknown";
      case TypeKind::null:
        return "null";
      case TypeKind::optional: {
        std::string inner = type(t.inner());
        return inner == "unknown" ? inner : inner + " | null";
      }
      case TypeKind::list:
      case TypeKind::array: {
        std::string inner = type(t.inner());
        if (inner.find(' ') != std::string::npos) inner = "(" + inner + ")";
        return inner + "[]";
      }
      case TypeKind::map:
        return "Record<string, " + type(t.inner()) + ">";
      case TypeKind::enumeration: {
        std::string out;
        for (std::string_view n : t.enumeration().names) out += (out.empty() ? "" : " | ") + ts_quoted(n);
        return out.empty() ? "never" : out;
      }
      case TypeKind::record:
        return record_name(t.record());
      case TypeKind::tagged_union:
        return union_name(t.tagged_union());
    }
    return "unknown";
  }

  // The keys of a record as one object type written inline (arguments): optional members may be null.
  std::string inline_object(const records::Record& r) {
    if (r.fields.empty()) return "Record<never, never>";
    std::string out;
    for (const records::Field& f : r.fields)
      out += (out.empty() ? "{ " : "; ") + property(f.key) + ": " + type(f.type());
    return out + " }";
  }

  // Keeps `name` from the records' names (it names a command's or an event's interface).
  void reserve(const std::string& name) { used_.insert(name); }

  // The declarations of every record and union met so far, in the order they were met.
  std::string declarations() {
    std::string out;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      Pending p = pending_[i];  // writing may add more
      out += p.is_union ? union_body(p) : record_body(p);
    }
    return out;
  }

 private:
  struct Pending {
    std::string name;
    bool is_union = false;
    records::Record record;
    records::Union tagged;
  };

  std::string unique(std::string base) {
    std::string name = base;
    for (int n = 2; !used_.insert(name).second; ++n) name = base + std::to_string(n);
    return name;
  }

  std::string record_name(const records::Record& r) {
    const void* id = r.fields.empty() ? static_cast<const void*>(r.name.data()) : r.fields.data();
    auto [it, fresh] = names_.try_emplace(id);
    if (fresh) {
      it->second = unique(declared_name(r.name));
      pending_.push_back({it->second, false, r, {}});
    }
    return it->second;
  }

  std::string union_name(const records::Union& u) {
    const void* id = u.alternatives.data();
    auto [it, fresh] = names_.try_emplace(id);
    if (fresh) {
      it->second = unique(declared_name(u.name));
      pending_.push_back({it->second, true, {}, u});
    }
    return it->second;
  }

  std::string record_body(const Pending& p) {
    if (p.record.fields.empty()) return "export interface " + p.name + " {}\n\n";  // as prettier writes it
    std::string out = "export interface " + p.name + " {\n";
    for (const records::Field& f : p.record.fields) {
      out += "  " + property(f.key) + (f.omit_when_none ? "?: " : ": ") + type(f.type()) + ";\n";
    }
    return out + "}\n\n";
  }

  std::string union_body(const Pending& p) {
    std::string out = "export type " + p.name + " =";
    if (p.tagged.alternatives.empty()) out += " never";
    for (const records::Alternative& a : p.tagged.alternatives) {
      out += "\n  | ({ " + property(p.tagged.tag_key) + ": " + ts_quoted(a.kind) + " } & " +
             record_name(a.record()) + ")";
    }
    return out + ";\n\n";
  }

  std::map<const void*, std::string> names_;
  std::set<std::string> used_;
  std::vector<Pending> pending_;
};

std::string_view kind_text(CommandKind kind) {
  switch (kind) {
    case CommandKind::sync:
      return "sync";
    case CommandKind::async:
      return "async";
    case CommandKind::inline_:
      return "inline";
  }
  return "sync";
}

}  // namespace

std::string write_api_types(std::span<const ApiTable> tables, std::span<const EventInfo> events) {
  Writer w;
  for (const ApiTable& table : tables) {
    for (const CommandInfo& c : table.commands) w.reserve(pascal(c.name) + std::string(table.suffix));
  }
  for (const EventInfo& e : events) w.reserve(pascal(e.name) + "Event");
  std::string commands;
  std::string command_map = "export interface Commands {\n";
  for (const ApiTable& table : tables) {
    for (const CommandInfo& c : table.commands) {
      const std::string iface = pascal(c.name) + std::string(table.suffix);
      const std::string args =
          c.body == BodyForm::file ? "Uint8Array | { b64: string }" : w.inline_object(c.args);
      const std::string answer = c.answer ? w.type(c.answer()) : "Uint8Array";
      commands += fmt::format(
          "export interface {} {{\n  kind: '{}';\n  built: {};\n  args: {};\n  answer: {};\n}}\n\n", iface,
          kind_text(c.kind), c.built ? "true" : "false", args, answer);
      command_map +=
          fmt::format("  {}: {};\n", property(std::string(table.prefix) + std::string(c.name)), iface);
    }
  }
  command_map += "}\n\n";
  std::string event_decls;
  std::string event_map = "export interface Events {\n";
  for (const EventInfo& e : events) {
    const std::string iface = pascal(e.name) + "Event";
    event_decls += fmt::format("export interface {} {{\n  payload: {};\n}}\n\n", iface, w.type(e.payload()));
    event_map += fmt::format("  {}: {};\n", ts_quoted(e.name), iface);
  }
  event_map += "}\n";
  std::string out =
      "// The back end's commands and events as the page sees them, written by lf-api-types from the\n"
      "// command tables and the event table. Do not edit: change the tables and write it again\n"
      "// (cmake --build --preset dev --target api_types_write).\n\n";
  out += commands;
  out += event_decls;
  out += w.declarations();
  out += command_map;
  out += event_map;
  return out;
}

}  // namespace commands
