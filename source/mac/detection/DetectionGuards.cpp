/*
 * Defines the three arrival guards, each starting clear.
 */
#include "mac/detection/DetectionGuards.h"

std::atomic<bool> miravaDetection{false};
std::atomic<bool> quibbDetection{false};
std::atomic<bool> quibbT3Detection{false};
