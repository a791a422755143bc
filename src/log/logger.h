// Placeholder until the logger lands.
#pragma once
namespace tv {
class LoggerScope {
public:
    LoggerScope() = default;
};
}  // namespace tv
