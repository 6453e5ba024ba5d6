#pragma once

#include <boost/beast/http/fields.hpp>

#include <map>
#include <string>
#include <string_view>

namespace sandbox::test {

// ASCII letters in lower case, for header names.
std::string lowerCase(std::string_view text);

// Header names in lower case; the values of a repeated name are joined with ", ".
std::map<std::string, std::string> headerMap(const boost::beast::http::fields& fields);

}  // namespace sandbox::test
