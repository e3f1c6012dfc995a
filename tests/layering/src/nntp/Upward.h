#pragma once
// Not compiled: a lower module reaching up, for the layering check's own test.
#include <QWidget>

#include "newsreader/Charsets.h"
