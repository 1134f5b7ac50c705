// Access keys for menus in whatever language the windows speak: each menu
// title of a bar, and each item of a menu, gets an underlined letter of its
// own among its neighbours (Alt+letter on the bar, the letter in an open
// menu). Captions in scripts without single-key letters (Chinese, Japanese,
// Korean, Thai, ...) get the key in brackets after them, "ファイル(&F)",
// taken from the English wording where the language has one.
#pragma once

#include <string>
#include <vector>

class QMenu;
class QMenuBar;

// Captions without their access-key marks ("&&" stays a literal "&").
std::string WithoutMnemonic(const std::string& Caption);
// The captions with one access key each, unique among them as far as their
// letters allow (a caption left without one stays as it is). English holds
// the English wording of each caption (may be shorter or empty), for the
// bracketed key of a caption without letters of its own.
std::vector<std::string> AssignMnemonics(const std::vector<std::string>& Captions,
                                         const std::vector<std::string>& English = {});
// The titles of the bar's menus now; the items of every menu (and of their
// sub-menus) each time the menu opens, so that items whose text changes and
// items shared by two menus always carry a key of their own there.
void InstallMnemonics(QMenuBar* Bar);
void InstallMnemonics(QMenu* Menu);
