/*
 * Names the icon characters that widgets draw with MelvoraTheme::iconFont. Each value fits one
 * UTF-16 unit, so QString(QChar(icon)) holds the whole character. They lie in Unicode's private
 * use area, where a code point has no standard meaning: with another font the same value may show
 * a different sign or an empty box.
 */
#pragma once

#include <QChar>

namespace melvora {

// Code points of the Material Icons font shipped under assets/fonts.
namespace icons {
inline constexpr char16_t menu = 0xe5d2;
inline constexpr char16_t close = 0xe5cd;
inline constexpr char16_t pause = 0xe034;
inline constexpr char16_t playArrow = 0xe037;
inline constexpr char16_t skipNext = 0xe044;
inline constexpr char16_t arrowBack = 0xe5e0;  // arrow_back_ios
inline constexpr char16_t arrowForward = 0xe5c8;
inline constexpr char16_t notifications = 0xe7f4;
inline constexpr char16_t checkCircle = 0xe86c;
inline constexpr char16_t thumbUp = 0xe8dc;
inline constexpr char16_t thumbDown = 0xe8db;
inline constexpr char16_t locationOn = 0xe0c8;
inline constexpr char16_t libraryMusic = 0xe030;
inline constexpr char16_t helpOutline = 0xe8fd;
inline constexpr char16_t feedback = 0xe87f;
inline constexpr char16_t exitToApp = 0xe879;
inline constexpr char16_t schedule = 0xe8b5;
inline constexpr char16_t musicNote = 0xe405;
inline constexpr char16_t download = 0xf090;
inline constexpr char16_t downloadDone = 0xf091;
}  // namespace icons

}  // namespace melvora
