#pragma once
// Credentials from the user's netrc file, in the form that ftp and other
// news and mail clients read: "machine NAME login USER password SECRET"
// entries (also "account", and "macdef NAME" whose body runs to the next
// blank line), one optional "default" entry matched by every host, tokens
// separated by blanks or line ends, a token in double quotes may hold
// blanks (a backslash takes the next character as it is).

#include <string>

struct TNetrcEntry {
  bool Found = false;  // a machine entry for the host, or the default entry
  std::string Login;
  std::string Password;
  // Why the file was not used; Found is then false. A missing file is no
  // error (nothing found).
  std::string Error;
};

// The netrc file: $NETRC when set and not empty, else $HOME/.netrc (empty
// when neither is set).
std::string NetrcPath();

// Looks Host up in the file at Path (the host name compared without regard to
// case). The first machine entry for Host wins; a "default" entry met before
// one ends the search. A file that holds a password is refused when anybody
// but its owner has any access to it or when the user does not own it: no
// password from it is used then. A file that is not a regular file, or is
// larger than a netrc file ever is, is refused too.
TNetrcEntry NetrcLookup(const std::string& Path, const std::string& Host);

// The same on NetrcPath().
TNetrcEntry NetrcLookup(const std::string& Host);
