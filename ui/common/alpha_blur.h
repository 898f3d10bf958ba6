// Soft shadows: the alpha of an image blurred by box passes.
#pragma once

#include <QImage>

namespace mirvan::kit {

// Blurs the alpha of a 32-bit image in place with three box passes each way
// of `radius` pixels either side (close to a Gaussian), each edge pixel
// standing for the pixels beyond it; the colour bytes stay as they are.
// Nothing for a radius of 0 or less.
void mvBoxBlurAlpha(QImage& image, int radius);

}  // namespace mirvan::kit
