// Resources of the Linux dialog layer: the dialog templates and icons of the program's resource
// script, turned into tables by a build step and registered at static initialisation.
#pragma once

#include <cstddef>
#include <span>

#include "platform/dialog_classes.h"

namespace fx2::dialogs {

enum class ControlKind { Button, Edit, Static };

// One control of a dialog template; coordinates in dialog units. Styles include the ones the
// resource compiler adds for the statement (child, visible, tab stop, border, ...).
struct DialogItemTemplate {
    ControlKind kind;
    const char* text;
    int id;
    int x;
    int y;
    int cx;
    int cy;
    DWORD style;
    DWORD exStyle;
};

struct DialogTemplate {
    UINT id;
    const char* caption;
    int x;
    int y;
    int cx;
    int cy;
    DWORD style;
    DWORD exStyle;
    int pointSize;
    const char* typeface;
    int weight;
    bool italic;
    int charset;
    std::span<const DialogItemTemplate> items;
};

// An icon resource: the bytes of the .ico file.
struct IconResource {
    UINT id;
    std::span<const unsigned char> bytes;
};

struct ResourceModule {
    std::span<const DialogTemplate> dialogs;
    std::span<const IconResource> icons;
};

// Makes a module's resources findable; the generated tables call it at static initialisation.
void RegisterResourceModule(const ResourceModule& module);

const DialogTemplate* FindDialogTemplate(UINT id);
const IconResource* FindIconResource(UINT id);

// Dialog base units: the average character width and the character height, in pixels, of a
// template's font. A dialog unit is a quarter of the width and an eighth of the height.
struct DialogBaseUnits {
    int cx;
    int cy;
};
DialogBaseUnits BaseUnitsOf(const DialogTemplate& dialogTemplate);

// Converts a rectangle in dialog units to pixels by edges, rounding as the Windows dialog
// manager does.
RECT MapDialogRect(const RECT& dialogUnits, DialogBaseUnits units);

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c);

}  // namespace fx2::dialogs
