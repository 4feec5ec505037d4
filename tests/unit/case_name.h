// GoogleTest parameter names from the descriptions in tables of cases.
#pragma once

#include <cctype>
#include <string>

// The description with every character but letters and digits turned into
// '_', as parameter names allow.
inline std::string case_name(const char* what)
{
    std::string name;
    for (const char* p = what; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}
