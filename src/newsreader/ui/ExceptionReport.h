#pragma once
// The application's exception report for the plug-in: an exception that a
// handler could not deal with is shown to the user in a message box that does
// not block, and written as one line to standard error; the application
// carries on.

#include <QWidget>
#include <exception>
#include <functional>
#include <string>

// The text a report shows for E: the exception's message, or a fixed text
// for an exception that carries none.
std::string ExceptionText(std::exception_ptr E);

// Makes the report the application's (SetApplicationExceptionReport). Boxes
// are owned by Owner (none: a top-level box); Adopt gets each box as it is
// shown, so that whoever unloads the library can take it down too.
void InstallWindowedExceptionReport(QWidget* Owner, std::function<void(QWidget*)> Adopt = {});
