/*
 * Whether two spellings of a folder location name the same place, as Windows
 * reads them. The plug-in's own records are compared this way: a folder it
 * set is found at its record however the shell or the user spells it back.
 */
#ifndef TESSELUSABILITY_LOCATION_H
#define TESSELUSABILITY_LOCATION_H

#include "platform/tesselPlatform.h"

enum class SamePlace {
   Yes,
   No,
   Unknown, /* a spelling could not be expanded or converted now: no answer */
};

/* Environment references expanded, '/' read as '\', trailing separators
 * ignored (a drive root keeps its own), letters compared as the file system
 * folds their case. */
SamePlace CompareLocations(const char *a, const char *b);
SamePlace CompareLocationsW(const WCHAR *a, const WCHAR *b);

/* The location with its environment references expanded, as a new UTF-8
 * string (free); null when the expansion cannot be had now. */
char *ExpandLocation(const char *location);

#endif
