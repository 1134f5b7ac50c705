/*
 * Gives each thread its own arena pointer, null outside a parse.
 */
#include "Vantrel/html/Vantrel.HtmlNodeArena.h"

namespace VantrelHtmlParser::Detail {

constinit thread_local TNodeArena* ParseArena = nullptr;

} // namespace VantrelHtmlParser::Detail
