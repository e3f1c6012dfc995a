#pragma once
// The newsreader window's visibility, show state and bounds in the host's
// desktop file, section "Zorniak".

class QWidget;
class TIniFile;

extern const char* const kDesktopSection;

// Writes the section from a visible window; a hidden one leaves the file as
// it is. A refused write raises EIniFileException and ends the save there.
void SavePlacement(QWidget* Window, TIniFile& Ini);

// Applies the section to the window when it says the window was open.
void RestorePlacement(QWidget* Window, TIniFile& Ini);
