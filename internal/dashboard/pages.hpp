#pragma once
// The dashboard's pages: mustache templates, rendered with every value
// HTML-escaped ({{name}}); only the layout takes the rendered page as HTML.
#include <string>

#include <kainjow/mustache.hpp>

namespace halcy::dashboard {

using PageData = kainjow::mustache::data;
using PageList = kainjow::mustache::list;

enum class Page { SignIn, Guilds, Guild, Reminders, Owner, ConfirmGuildRemoval, Message };

// The page inside the layout: title, the signed-in user (when "user" is set)
// with the sign-out form, the page's own content.
std::string RenderPage(Page page, const PageData& data);

// The one stylesheet.
const std::string& StyleSheet();

}  // namespace halcy::dashboard
