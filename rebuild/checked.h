// What one step of a rebuild hands the next: its value, or the message that refuses it.
#pragma once

#include <optional>
#include <string>
#include <utility>

// A step's refusal: the complete message, as the user is shown it.
struct Failure {
    std::string message;
};

// A step gives either what it made or why it could not: `return made;` or
// `return Failure{formatted(...)};`. The next step runs only on a value, so a refusal travels
// to the driver unchanged, and the first refusal met is the one shown.
template <typename T> struct Checked {
    std::optional<T> value;
    std::string failure; // set exactly when value is not

    Checked(T made) : value(std::move(made)) {}
    Checked(Failure refused) : failure(std::move(refused.message)) {}
    explicit operator bool() const
    {
        return value.has_value();
    }
};
