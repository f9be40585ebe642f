#pragma once

#include <string>
#include <string_view>

#include "platform/core/value.hpp"

namespace platform::htmltemplate {

// What a filter writes in place of a value it refuses.
inline constexpr std::string_view kFilterFailsafe = "ZgotmplZ";

// Escapers chained onto actions by the contextual escaper. Each appends the
// escaped form of `in` to `out`.
void escapeHtml(std::string_view in, std::string& out);           // text, RCDATA, quoted attribute
void escapeHtmlNospace(std::string_view in, std::string& out);    // unquoted attribute value
void filterHtmlName(std::string_view in, std::string& out);       // attribute name
void filterUrl(std::string_view in, std::string& out);            // start of a URL: scheme check
void filterSrcset(std::string_view in, std::string& out);         // srcset: every candidate URL
void filterMetaContent(std::string_view in, std::string& out);    // start of a meta element's content
void filterMetaRefresh(std::string_view in, std::string& out);    // meta content after a refresh delay
void filterMetaUrl(std::string_view in, std::string& out);        // inside a refresh URL: no later "url="
void normalizeUrl(std::string_view in, std::string& out);         // URL outside the query
void escapeUrl(std::string_view in, std::string& out);            // URL query or fragment
void escapeJsString(std::string_view in, std::string& out);       // inside a JS string
void escapeJsTemplate(std::string_view in, std::string& out);     // inside a JS template literal
void escapeJsRegexp(std::string_view in, std::string& out);       // inside a JS regexp literal
void filterCssValue(std::string_view in, std::string& out);       // CSS value
void escapeCss(std::string_view in, std::string& out);            // inside a CSS string
// A value as a JS expression: strings quoted, other values as JSON.
void escapeJsValue(const platform::core::Value& v, std::string& out);

// The `js` and `urlquery` builtins.
void escapeJsBuiltin(std::string_view in, std::string& out);
void escapeQuery(std::string_view in, std::string& out);

}  // namespace platform::htmltemplate
