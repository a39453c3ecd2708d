#pragma once

#include "CutSvg.h"
#include "VexaCutCommand.h"

// The cutter's cut jobs are drawn as every cutter's are; the spare key's commands are left out.
using VexaCutSvg = CutSvg;
