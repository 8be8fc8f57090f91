#pragma once
// Data carried inside the program (templates, default configurations,
// lists), found by type and name as the configurator has always asked for
// them. They are Qt resources compiled into the program: ":/<type>/<name>".

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The resource's bytes; nullopt when the program carries no such resource.
std::optional<std::string> Carried_Resource(std::string_view type, std::string_view name);

}  // namespace platform
