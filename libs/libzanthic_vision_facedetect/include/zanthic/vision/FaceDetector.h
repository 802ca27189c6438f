#pragma once
// Finds the faces in one image with one loaded cascade and fixed detection
// parameters, and returns them as a new ImageRegionListRecord. Each call
// prints one line "num faces = N,\tdetection time = T ms" on standard output.
//
// Threads: one thread at a time; every call uses and clears the same storage.
//
// Exception boundary: none. OpenCV errors in the detection (a null cascade, an
// image the cascade cannot search) pass to the caller; the record under
// construction is freed and the storage is cleared on the way out.
#include <vector>

#include <opencv2/core/core_c.h>

#include "opencv_legacy/haarCascade.h"
#include "zanthic/records.h"

class FaceDetector {
  public:
    CvHaarClassifierCascade* cascade;  // not owned; null is found at the first detection
    CvMemStorage* storage;             // owned; empty between two calls
    double scaleFactor;
    int minNeighbors;
    int flags;
    CvSize minSize;

    FaceDetector(CvHaarClassifierCascade* cascade, double scaleFactor, int minNeighbors, int flags,
                 CvSize minSize);
    // Releases the storage; the cascade stays its owner's.
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    // A new record (the caller deletes it) with sourceId "cam0", detectorId
    // "faceDetect0" and one region per face in the detection's order. Never null.
    ImageRegionListRecord* findFaces(IplImage* image);

    // The faces of the same detection, in the same order, without the line.
    std::vector<CvRect> detect(IplImage* image);
};
