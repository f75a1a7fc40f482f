// Ids of the engine's layers (Codex::GetLay / Layer / GetKey / DelLay and the projections): one
// name per plane. An id means the same plane at every level it exists on; the comment gives the
// stage that writes it, its usual level and its values. Runs of channels are named by their first
// id and a count. Work layers hold whatever the stage that claims them needs and are deleted at
// that stage's end.
#pragma once

namespace wizard73 {

// --- Level-0 images ---
constexpr int LY_SOURCE = 0;    // loader: the normalised source image
constexpr int LY_GREY = 1;      // stage 2: the rank-smoothed grey image
constexpr int LY_BINARY = 4;    // stage 18: binary ridges (3 ridge, 128 valley, 255 background)
constexpr int LY_SKELETON = 5;  // stage 18 copy of LY_BINARY, thinned by stage 19: the skeleton
constexpr int LY_ENHANCED = 6;  // stage 18: grey image enhanced across the ridges (127 neutral)
constexpr int LY_SMOOTHED = 7;  // stage 18: the enhanced image smoothed along them (127 neutral)
constexpr int LY_RESPONSE = 10; // stage 2: directional responses 45 degrees apart (127 = none)
constexpr int LY_RESPONSES = 4;
constexpr int LY_GRADIENT_DIR = 272; // stage 7: gradient direction, halved degrees
constexpr int LY_GRADIENT_MAG = 273; // stage 7: gradient magnitude

// --- Flow field (level 3 and the levels it is carried down to) ---
constexpr int LY_DIRECTION = 32;         // stage 3: best ridge direction per cell, degrees 0..179
constexpr int LY_DIRECTION_RING = 33;    // stage 3: the direction regularised over a ring
constexpr int LY_ORIENTATION = 34;       // stage 7: orientation, degrees 0..179
constexpr int LY_FLOW_MODEL = 35;        // stage 11: modelled and propagated flow, degrees 0..179
constexpr int LY_FLOW = 36;              // stage 12: filtered flow, degrees 0..179
constexpr int LY_SINGULAR_DIR = 37;      // stages 3, 6, 10: singular direction, halved degrees
constexpr int LY_CHANNEL_ANGLE = 38;     // stage 3: angles of the four flow channels
constexpr int LY_CHANNEL_STRENGTH = 119; // stage 3: strengths of the four flow channels
constexpr int LY_CHANNELS = 4;
constexpr int LY_SAVED_ANGLE = 256;     // stage 3: copies of the channel angles of its first pass
constexpr int LY_SAVED_STRENGTH = 261;  // stage 3: copies of the channel strengths
constexpr int LY_BEND_SIDE = 48;        // stages 6, 13: side to which the ridges bend, 0 or 1
constexpr int LY_CURVATURE = 49;        // stage 13: curvature 0..180
constexpr int LY_STRENGTH = 112;        // stage 3: ridge strength of LY_DIRECTION
constexpr int LY_STRENGTH_RING = 113;   // stage 3: strength of LY_DIRECTION_RING
constexpr int LY_CONTRAST = 114;        // stage 4: contrast
constexpr int LY_AGREEMENT = 115;       // stage 7: contrast attenuated by gradient agreement
constexpr int LY_INCOHERENCE = 117;     // stage 12: channel incoherence 0..90
constexpr int LY_ORIENTATION_MAG = 144; // stage 7: magnitude of LY_ORIENTATION
constexpr int LY_FLOW_CLASS = 160;      // stage 3: Poincare class (1 whorl, 2 loop, 8 delta, 128)

// --- Foreground and singular regions ---
constexpr int LY_MARKS = 128;          // stages 5, 11, 17: foreground and area flag bits
constexpr int LY_SINGULAR_CLASS = 129; // stages 6, 10: singular class (1 whorl, 2 loop, 8 delta)
constexpr int LY_AREA_MASK = 130;      // area mask of a decoded record; claimed by stage 18
constexpr int LY_SINGULAR_LABEL = 152; // stage 6: labels of the singular regions

// --- Ridge period and reliability ---
constexpr int LY_PERIOD = 56;              // stage 15: period code
constexpr int LY_PERIOD_LEVEL = 57;        // stage 16: smoothed period bin x 8
constexpr int LY_PERIOD_ENERGY = 64;       // stage 14: energy of each period channel
constexpr int LY_PERIOD_ENERGY_FIXED = 96; // stage 15: the energies after its correction
constexpr int LY_PERIOD_CHANNELS = 14;
constexpr int LY_PERIOD_POWER = 116; // stage 15: largest period response
constexpr int LY_CLARITY = 118;      // stage 15: clarity 0..90, 0 = clearest
constexpr int LY_RELIABILITY = 145;  // stage 16: reliability 0..255, 127 neutral
constexpr int LY_QUALITY = 147;      // stage 16: positive reliability as 0..63

// --- Binarisation and skeleton (level 1) ---
constexpr int LY_BLOCK_CLASS = 161;    // stage 18: block class and stop bit
constexpr int LY_SKELETON_CELLS = 162; // stage 19: skeleton-cell map
constexpr int LY_FILTER_ORDER = 163;   // stage 18: filter order of the blocks
constexpr int LY_EDGE_CODE = 164;      // stage 19: 2 inside, 4 near the border, 8 border ending

// --- Minutiae and record sections ---
constexpr int LY_MINUTIAE = 176; // stage 20: the SSign list, level 1
constexpr int LY_NOVA = 177;     // minutia section, level 1
constexpr int LY_MAIN = 178;     // singular point section, level 3
constexpr int LY_NEST = 179;     // stage 21: link stream, level 1
constexpr int LY_ABAC = 180;     // stage 22: ridge counts, level 3
constexpr int LY_RCNT = 181;     // stage 22: the empty rcnt section, level 3
constexpr int LY_AREA = 182;     // stage 22: run-length coded foreground, level 3

// --- Work layers of a single stage ---
constexpr int LY_WORK_A = 240;
constexpr int LY_WORK_B = 241;
constexpr int LY_WORK_C = 242;
constexpr int LY_WORK_D = 243;

} // namespace wizard73
