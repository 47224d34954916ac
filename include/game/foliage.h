#pragma once

// Foliage grown in square cells around a focus point: the system that owns the layers,
// answers their ground questions and generates cell geometry on worker threads; the layers
// that keep the cells in range and turn ready cells into drawables; the density maps that
// thin them out; and the terrain's foliage, read from the map file.
// The classes are in foliagelayer.h, foliagesystem.h and terrainfoliage.h.

#include <game/foliagelayer.h>
#include <game/foliagesystem.h>
#include <game/terrainfoliage.h>
