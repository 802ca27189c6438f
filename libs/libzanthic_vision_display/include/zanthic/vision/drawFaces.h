#pragma once
// Draws a white one-pixel circle over every region of a face list.
#include <opencv2/core/core_c.h>

#include "zanthic/records.h"

// One circle per region, in array order: centre (x + width/2, y + height/2),
// radius (width + height)/4, each rounded half to even. The list is only read.
// A region whose centre or radius is no drawable integer (negative radius,
// beyond 32 bits) is skipped. The pixels are those of cvCircle (thickness 1,
// 8-connected, no shift), but the time is bounded by the image, not by the
// radius: a circle that cannot touch the image is skipped, one that crosses
// it at most a walk along the image's borders.
void drawFaces(IplImage* image, ImageRegionListRecord* regionList);
