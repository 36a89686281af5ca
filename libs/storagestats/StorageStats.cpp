/*
 * Turns a buffer of statistics records into fixed counters and two parallel linked lists, one of
 * names and one of values. ZUZParseBufferToCxt walks the records once and looks each type up in a
 * sorted table; a type found there goes to storeField, which fills a counter for some types, and
 * to addEntries, which extends both lists. The context must be zeroed before its first parse,
 * because appending relies on the tail pointers. ZUZReleaseContext frees the nodes and leaves the
 * context ready for another parse. The remaining functions hand out constant selector pairs.
 */
#include "libs/storagestats/StorageStats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// One row of the table below. Adding a row is enough to have a type listed; a counter in the
// context needs a case in storeField as well.
struct StatType {
    std::uint32_t type;
    // Used alone as the entry's name when one value is taken, otherwise with an index after it.
    // Name and digits have to fit the 100 bytes of ZUZStatNode::text, or snprintf cuts them short.
    const char* name;
    // A record may hold more or fewer values than this. Type 93 has a cap of 3: a count of 5 lists
    // three values and passes over the other two, and a count of 2 lists two.
    std::uint32_t cap;  // most values a record of this type contributes
};

// Sorted by type for binary search.
constexpr StatType kStatTypes[] = {
    {1, "version", 1},
    {2, "hostWriteXacts", 1},
    {3, "hostReadXacts", 1},
    {4, "hostWrites", 1},
    {5, "hostWritesDyn", 1},
    {6, "hostWritesStatic", 1},
    {7, "hostReads", 1},
    {8, "validLbas", 1},
    {9, "shutdowns", 1},
    {10, "boots", 1},
    {11, "uncleanBoots", 1},
    {12, "IND_pool_free", 1},
    {13, "IND_pool_count", 1},
    {14, "hostWriteLogHisto", 10},
    {15, "hostReadLogHisto", 10},
    {16, "gcWrites", 1},
    {17, "wearLevMoves", 1},
    {18, "nandWrites", 1},
    {19, "nandReads", 1},
    {20, "bandErases", 1},
    {22, "numPfail", 1},
    {23, "numEfail", 1},
    {24, "numRefreshes", 1},
    {27, "hostWritesMeta", 1},
    {28, "numSleepOps", 1},
    {30, "cntTimeWentBackWardOnBoot", 1},
    {31, "cntTimeWentBackWard", 1},
    {34, "powerOnHours", 1},
    {36, "smartCritWarnings", 1},
    {37, "numFlushes", 1},
    {38, "numUnmap", 1},
    {39, "numUnmapSec", 1},
    {41, "clogProgram", 1},
    {42, "clogPFail", 1},
    {43, "clogRead", 1},
    {44, "clogRFail", 1},
    {45, "maxHighEnduranceBlockErases", 1},
    {46, "numFactoryBad", 1},
    {47, "numGrownBad", 1},
    {48, "numFreeVirtualBlocks", 1},
    {49, "bytesPerPage", 1},
    {50, "pagesPerVirtualBlock", 1},
    {51, "blocksPerVirtualBlock", 1},
    {52, "numVirtualBlocks", 1},
    {53, "exportVersion", 1},
    {54, "ECBins", 100},
    {55, "RCBins", 100},
    {56, "utilFormatTime", 1},
    {57, "calendarTime", 1},
    {58, "wallTime", 1},
    {59, "cmdq_flush_us", 1},
    {60, "cmdq_unmap_us", 1},
    {61, "cmdq_pri0_r_us", 1},
    {62, "cmdq_pri0_w_us", 1},
    {63, "cmdq_pri1_r_us", 1},
    {64, "cmdq_pri1_w_us", 1},
    {65, "cmdq_pri2_r_us", 1},
    {66, "cmdq_pri2_w_us", 1},
    {67, "cmdq_pri3_r_us", 1},
    {68, "cmdq_pri3_w_us", 1},
    {69, "host_idle_ms", 1},
    {70, "cmd_hysteresis_window_us", 1},
    {71, "cmd_lowPriHoldoffDelay_us", 1},
    {72, "cmd_lowPriHoldoffEnabled", 1},
    {73, "cmd_expedite_num_success", 1},
    {75, "cmd_expedite_num_failures", 1},
    {76, "num_trimerase", 1},
    {77, "staticSizeInMB", 1},
    {80, "slcInvalidations", 1},
    {81, "slcGCInvalidations", 1},
    {82, "hostSectorsDuringGCon", 1},
    {83, "highWaterMarkSLCUsed", 1},
    {84, "intermediateBandErases", 1},
    {85, "intermediatePartitionStart", 1},
    {86, "userPartitionStart", 1},
    {87, "iolog_lbas", 1},
    {88, "bandsAgeBins", 10},
    {89, "intermediateBandsAgeBins", 10},
    {90, "qosPerCmdQ", 160},
    {91, "maxQosPerCmdQ", 10},
    {92, "shutdownDuringGC", 1},
    {93, "numBandsRefreshedForAgePerTier", 3},
    {94, "bdrDeltaHot", 20},
    {95, "numRefreshOnClockLoss", 1},
    {96, "numRefreshOnErrNandRefreshRel", 1},
    {97, "numBGRefreshMoves", 1},
    {98, "numBGPaddingMoves", 1},
    {99, "hostWritesPhoto", 1},
    {107, "pushSyncWrites", 1},
    {109, "cmd_rw_hysteresis_us", 1},
    {110, "photoFlowMode", 1},
    {112, "numBandsPaddedForAge", 1},
    {113, "bandsPerHostFlow", 4},
    {114, "bandsPerSpecialFlow", 5},
    {115, "secsPerHostFlow", 4},
    {116, "secsPerSpecialFlow", 5},
    {118, "overWritesPerHostFlow", 4},
    {119, "overWritesPerSpecialFlow", 5},
    {120, "padSectorsPerFlow", 10},
    {121, "padSizes", 4},
    {122, "unmapsPerHostFlow", 4},
    {123, "unmapsPerSpecialFlow", 5},
    {124, "coldestCycle", 2},
    {125, "hottestCycle", 2},
    {126, "gcLonlyWrites", 1},
    {127, "gcPLWrites", 1},
    {129, "pagesPerVirtualBlockSlc", 1},
    {130, "bdrPadding", 1},
    {131, "errInjCounters", 8},
    {132, "raidSuccessfulReconstructionInternal", 1},
    {133, "raidSuccessfulReconstructionHost", 1},
    {134, "raidFailedReconstructionInternal", 1},
    {135, "raidFailedReconstructionHost", 1},
    {136, "raidBandsPerHostFlow", 1},
    {137, "raidSecsPerHostFlow", 1},
    {138, "gcFreeL", 1},
    {139, "gcDestinations", 1},
    {140, "gcFragments", 1},
    {141, "numMemChoke", 1},
    {142, "maxMemChokeDuration", 1},
    {143, "memChokeDuration", 1},
    {144, "numMemExtreme", 1},
    {145, "maxMemExtremeDuration", 1},
    {146, "memExtremeDuration", 1},
    {147, "bandGetsExtreme", 1},
    {148, "bandGetsLow", 1},
    {149, "numHostChoke", 1},
    {150, "AbortSkip_AbandonFlowAfterPowerUp", 1},
    {151, "AbortSkip_RebuildDuringProgram", 1},
    {152, "AbortSkip_ProgramError", 1},
    {153, "AbortSkip_ReadErrorOpenBand", 1},
    {154, "AbortSkip_FailedRebuildingParity", 1},
    {155, "AbortPad_OpenRefreshBand", 1},
    {156, "AbortPad_CloseBands", 1},
    {157, "AbortPad_SetPhoto", 1},
    {158, "AbortPad_GcNoSource", 1},
    {159, "AbortPad_Format", 1},
    {160, "nandDiscoveryDuration", 1},
    {161, "coreCCEnableDuration", 1},
    {163, "coreOpenDuration", 1},
    {164, "coreWritableDuration", 1},
    {165, "coreClogLoadDuration", 1},
    {166, "bulkProgram", 1},
    {167, "bulkPFail", 1},
    {168, "bulkRead", 1},
    {169, "bulkRFail", 1},
    {170, "bulkSkipRead", 1},
    {171, "bulkPartial", 1},
    {172, "ueccReads", 1},
    {182, "internalUeccs", 1},
    {183, "e2eFail", 1},
    {184, "TempSensorMax", 1},
    {185, "TempSensorMin", 1},
    {186, "powerUpFromDDR", 1},
    {187, "numMemLow", 1},
    {188, "maxMemLowDuration", 1},
    {189, "memLowDuration", 1},
    {190, "numFences", 1},
    {191, "hostPassiveIO", 1},
    {192, "odtsMax", 1},
    {193, "defragMFromOrphans", 1},
    {194, "defragMFromFragments", 1},
    {195, "defragMTime", 1},
    {196, "defragMMaxTime", 1},
    {197, "raidFailedLbaMismatch", 1},
    {198, "numSyscfgWrites", 1},
    {199, "indmbUnitsXfer", 1},
    {200, "indmbUnitsCache", 1},
    {201, "indmbUnitsInd", 1},
    {202, "wcacheFS_Mbytes", 1},
    {203, "wcacheDS_Mbytes", 1},
    {204, "powerOnSeconds", 1},
    {205, "numUnknownTokenHostRead", 1},
    {206, "numUnmmapedTokenHostRead", 1},
    {207, "numOfThrottlingEntriesPerLevel", 16},
    {208, "wcacheFS_MbytesMin", 1},
    {209, "wcacheFS_MbytesMax", 1},
    {210, "prepareForShutdownFailCounter", 1},
    {211, "lpsrEntry", 1},
    {212, "lpsrExit", 1},
    {213, "crcInternalReadFail", 8},
    {214, "wcacheFSEvictCnt", 1},
    {215, "wcacheFSEvictSize", 1},
    {216, "wcacheFSWr", 1},
    {217, "wcacheDSWr", 1},
    {218, "wcacheFSEvictSizeLogDist", 10},
    {219, "prepareForShutdownTimeoutCounter", 1},
    {220, "prepareForShutdownCancelCounter", 1},
    {221, "RD_openBandCount", 1},
    {222, "RD_openBandNops", 1},
    {223, "RD_closedBandEvictCount", 1},
    {224, "RD_closedBandEvictSectors", 1},
    {227, "wcacheFSOverWrLogSizeCnts", 10},
    {228, "wcacheFSOverWrSizeByFlow", 4},
    {229, "indmbXferCountTo", 2},
    {230, "indmbAccumulatedTimeBetweenXfers", 2},
    {231, "maxGracefulBootTimeMs", 1},
    {232, "maxUngracefulBootTimeMs", 1},
    {233, "averageGracefulBootTimeMs", 1},
    {234, "averageUngracefulBootTimeMs", 1},
    {235, "gracefulBootTimeLogMs", 8},
    {236, "ungracefulBootTimeLogMs", 8},
    {237, "CalibrationCount", 4},
    {238, "CalibrationLastTmp", 1},
    {239, "CalibrationMaxTmp", 1},
    {240, "CalibrationMinTmp", 1},
    {241, "ungracefulBootWorstIndicator", 1},
    {242, "metaMismatchReread", 1},
    {243, "numS3SleepOps", 1},
    {244, "odtsCurrent", 1},
    {245, "prefetchReads", 1},
    {246, "prefetchHits", 1},
    {247, "prefetchWritesInvalidation", 1},
    {248, "indmbUnitsTotal", 1},
    {249, "selfThrottlingEngage", 1},
    {250, "selfThrottlingDisengage", 1},
    {252, "AbortSkip_WlpMode", 1},
    {253, "hostWritesWlpMode", 1},
    {254, "numClogDoubleUnc", 1},
    {256, "AbortPad_WlpMode", 1},
    {257, "crallisIntermediateBandErases", 1},
    {258, "crallisUserBandErases", 1},
    {259, "crallisIntermediateBandProgs", 1},
    {260, "crallisUserBandProgs", 1},
    {261, "crallisIntermediatePageReads", 1},
    {262, "crallisUserPageReads", 1},
    {263, "refreshUtil00", 1},
    {264, "failToReadUtil00", 1},
    {265, "readCountHisto", 5},
    {266, "readAmpHisto", 16},
    {267, "totalReadAmp", 1},
    {268, "nvmeModeSelect", 4},
    {269, "numBootBlockRefreshSuccess", 8},
    {270, "numBootBlockRefreshFail", 8},
    {271, "numUnsupportedAsi", 1},
    {272, "NumTerminatedProgramSegs", 1},
    {273, "indParityPagesDrops", 1},
    {274, "indFlowPrograms", 1},
    {277, "powerBudgetSelect", 4},
    {278, "RxBurnBandsProgrammed", 1},
    {279, "RxBurnNandWrites", 1},
    {280, "E2EDPErrorCounters", 12},
    {281, "wcacheSectorsMax", 1},
    {282, "wcacheSectorsMin", 1},
    {283, "wcacheSectorsCur", 1},
    {284, "wcacheDS_SectorsMax", 1},
    {285, "wcacheDS_SectorsMin", 1},
    {286, "wcacheDS_SectorsCur", 1},
    {287, "wcacheFS_Reads", 1},
    {288, "wcacheDS_Reads", 1},
    {289, "mspBootBlockReadFail", 32},
    {290, "mspBootBlockProgFail", 32},
    {291, "mspBootBlockEraseFail", 32},
    {292, "bandsRefreshedOnError", 1},
    {298, "perHostReads", 2},
    {299, "perHostReadXacts", 2},
    {300, "perHostWrites", 2},
    {301, "perHostWriteXacts", 2},
    {302, "perHostNumFlushes", 2},
    {303, "perHostNumFences", 2},
    {304, "commitPadSectorsPerFlow", 10},
    {305, "wcacheDSOverWrLogSizeCnts", 10},
    {306, "wcacheDSOverWrSizeByFlow", 4},
    {307, "CmdRaisePrioiryEvents", 10},
    {308, "utilNumVerification", 1},
    {309, "utilRefreshes", 1},
    {310, "utilBDRErrors", 1},
    {311, "indBandsPerFlow", 1},
    {312, "secsPerIndFlow", 1},
    {313, "indDecodedECC", 1},
    {314, "numBootBlockValidateSuccess", 8},
    {315, "numBootBlockValidateFail", 8},
    {316, "clogPagesFillingPercentage", 4},
    {317, "bdrCalTimeAccFactor", 1},
    {318, "bootChainRdError", 1},
    {319, "bootChainBlankError", 1},
    {320, "bootChainRefreshError", 1},
    {321, "bootChainVersionError", 1},
    {322, "mspBootBlockMismatch", 1},
    {323, "mspBootBlockMismatchErr", 1},
    {324, "bitflipAddr", 5},
    {325, "bitflipCount", 5},
    {326, "bitflipDupes", 5},
    {327, "bandsMaxTempHisto", 22},
    {328, "bandsMinTempHisto", 22},
    {329, "bandsLifeTimeTempHisto", 22},
    {330, "bandsDeltaTempHisto", 22},
    {331, "bandsCrossTempHisto", 45},
    {332, "wcacheWaitLogMs", 10},
    {333, "wcacheDS_segsSortedLogSize", 10},
    {334, "numFirmwareWrites", 1},
    {335, "numBisWrites", 1},
    {336, "numBootChainUpdates", 1},
    {337, "cntCalTimeWentBackWard", 1},
    {338, "indBoRecoveries", 1},
    {340, "numCrossTempUecc", 1},
    {341, "latencyMonitorError", 1},
    {343, "utilUeccReads", 1},
    {344, "numOfAvoidedGCDueToTemp", 1},
    {345, "forceShutdowns", 1},
    {346, "gcSlcDestinations", 1},
    {347, "indReplayExtUsed", 1},
    {348, "defectsPerPackageOverflow", 1},
    {349, "RxBurnIntBandsProgrammed", 1},
    {350, "RxBurnUsrBandsProgrammed", 1},
    {351, "RxBurnIntNandWrites", 1},
    {352, "RxBurnUsrNandWrites", 1},
    {353, "clogLastStripeUeccs", 1},
    {354, "GC_MidDestSrcSwitchSLC2TLC", 1},
    {355, "GC_MidDestSrcSwitchTLC2SLC", 1},
    {356, "nvme_stats_shutdown_count_host0_normal", 1},
    {357, "nvme_stats_shutdown_count_host1_normal", 1},
    {358, "nvme_stats_shutdown_count_host0_s2r", 1},
    {359, "nvme_stats_shutdown_count_host1_s2r", 1},
    {360, "gcPDusterIntrSrcValidityHisto", 16},
    {361, "gcPDusterUserSrcValidityHisto", 16},
    {362, "raidFailedReadParityHost", 1},
    {363, "raidFailedReadParityInternal", 1},
    {364, "lhotNumSkipes", 1},
    {365, "lhotNumIsHotCalls", 1},
    {366, "lhotFullLap", 1},
    {367, "lhotSkipPrecent", 1},
    {368, "eraseSuspendEvents", 1},
    {369, "eraseSuspendedStatuses", 1},
    {370, "eraseSuspendedBands", 1},
    {371, "eraseSuspendSituationsBelowThreshold", 1},
    {372, "eraseSuspendSituationsAboveThreshold", 1},
    {374, "bdrLastDoneHr", 1},
    {375, "bdrBackupThreshHrs", 1},
    {376, "clogPortableProgBufs", 1},
    {377, "clogPortableDropBufs", 1},
    {378, "clogPortablePadSectors", 1},
    {379, "numRetiredBlocks", 1},
    {380, "raidFailedReadQParity", 1},
    {381, "numRefreshOnErrNandRefreshPerf", 1},
    {382, "raidReconstructReads", 1},
    {383, "gcReadsNoBlog", 1},
    {384, "AbortSkip_MPBXReadVerifyClosedBand", 1},
    {385, "openBandReadFail", 1},
    {386, "AbortSkip_MPBXReadVerifyOpenBand", 1},
    {387, "AbortSkip_MBPXFailedRebuildingParity", 1},
    {388, "raidSuccessfulPMXReconstructionInternal", 1},
    {389, "raidSuccessfulPMXReconstructionHost", 1},
    {390, "raidFailedPMXReconstructionInternal", 1},
    {391, "raidFailedPMXReconstructionHost", 1},
    {392, "raidSuccessfulRMXReconstructionInternal", 1},
    {393, "raidSuccessfulRMXReconstructionHost", 1},
    {394, "raidFailedRMXReconstructionInternal", 1},
    {395, "raidFailedRMXReconstructionHost", 1},
};

// Returns null for a type without a row. The search depends on the rows staying in ascending
// order; a row out of place could hide itself or its neighbours.
const StatType* findType(std::uint32_t type) {
    // lower_bound gives the first row whose type is not below the one asked for, which may be a
    // different type. The table has no 21, so a search for 21 lands on the row for 22, and the
    // equality test below turns that into null. A type above 395 lands on the end.
    auto it = std::lower_bound(std::begin(kStatTypes), std::end(kStatTypes), type,
                               [](const StatType& s, std::uint32_t t) { return s.type < t; });
    // The end has to be ruled out first, since there is no row there to read a type from.
    return it != std::end(kStatTypes) && it->type == type ? it : nullptr;
}

// Builds the value by arithmetic, so the result doesn't depend on the byte order of the host and p
// needs no alignment. The eight bytes 01 02 00 00 00 00 00 00 give 0x0201, which is 513.
std::uint64_t readUnit(const unsigned char* p) {
    std::uint64_t v = 0;
    // Starts at p[7], the highest byte. Each step moves what has been gathered up by 8 bits and
    // puts the next lower byte beneath it, so p[0] ends at the bottom.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::uint32_t readWord(const unsigned char* p) {
    // Each byte is widened to 32 unsigned bits before the shift. Without the cast it would be
    // promoted to a signed int, which can't hold a byte of 0x80 or more shifted left by 24. The
    // bytes 2C 01 00 00 give 0x12C, which is 300.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Adds a node at the end without walking the list. Head and tail are references, so the context's
// own fields change. The node's next must already be null, or the list would not end there.
void append(ZUZStatNode*& head, ZUZStatNode*& tail, ZUZStatNode* node) {
    // A null tail means the list is empty, and then the node becomes the head too.
    if (tail) tail->next = node;
    else head = node;
    tail = node;
}

// Stores the first value of the types the context keeps.
void storeField(ZUZContext* c, std::uint32_t type, const unsigned char* values, std::uint32_t taken) {
    std::uint64_t v = readUnit(values);
    // Five fields of the context are 32 bits wide and keep only the low half of the value:
    // 0x100000001 would be stored as 1. The list entry made by addEntries still has all 64 bits.
    auto low = static_cast<std::uint32_t>(v);
    // A later record of the same type overwrites the field, whereas the lists gain further entries
    // for it.
    switch (type) {
    case 53: c->exportVersion = low; break;
    case 52: c->numVirtualBlocks = low; break;
    case 51: c->blocksPerVirtualBlock = low; break;
    case 50: c->pagesPerVirtualBlock = low; break;
    case 49: c->bytesPerPage = low; break;
    case 7: c->hostReads = v; break;
    case 4: c->hostWrites = v; break;
    case 48: c->numFreeVirtualBlocks = v; break;
    case 17: c->wearLevMoves = v; break;
    case 19: c->nandReads = v; break;
    case 18: c->nandWrites = v; break;
    case 20: c->bandErases = v; break;
    case 12: c->IND_pool_free = v; break;
    case 13: c->IND_pool_count = v; break;
    case 56: c->utilFormatTime = v; break;
    case 28: c->numSleepOps = v; break;
    case 45: c->maxHighEnduranceBlockErases = v; break;
    // The one type here that fills an array. With a count of 3 the first three elements are
    // written and the last two keep what they held, which is zero in a fresh context.
    case 265:
        // The table's cap for this type is 5 as well; the second bound keeps the writes inside the
        // array even if that cap is raised.
        for (std::uint32_t i = 0; i < taken && i < 5; ++i) c->readCountHisto[i] = readUnit(values + 8 * i);
        break;
    default: break;
    }
}

// Appends one name node and one value node for each value taken. A name and its value are linked
// only by their position in the two lists, so the lists must grow together, and a reader has to
// step through both at once.
void addEntries(ZUZContext* c, const StatType& t, const unsigned char* values, std::uint32_t taken) {
    for (std::uint32_t i = 0; i < taken; ++i) {
        // calloc leaves next null, as append needs, and the unused value of a name node at 0.
        auto* name = static_cast<ZUZStatNode*>(std::calloc(1, sizeof(ZUZStatNode)));
        auto* value = static_cast<ZUZStatNode*>(std::calloc(1, sizeof(ZUZStatNode)));
        // free accepts null, so both pointers can be passed whichever allocation failed. Neither
        // node has been appended yet, so the lists stay matched. The rest of this record's entries
        // are left out, and those added before remain.
        if (!name || !value) {
            std::free(name);
            std::free(value);
            return;
        }
        // The index depends on how many values were taken, not on the cap. Three values of type 93
        // are listed as numBandsRefreshedForAgePerTier0 to numBandsRefreshedForAgePerTier2, but a
        // record with a single value gets the bare name.
        if (taken == 1) std::snprintf(name->text, sizeof name->text, "%s", t.name);
        else std::snprintf(name->text, sizeof name->text, "%s%u", t.name, i);
        // Value i starts at byte 8 * i. The parser has already checked that the values taken lie
        // within the buffer.
        value->value = readUnit(values + 8 * i);
        // The cast matches %llu on platforms where uint64_t is a different type, such as unsigned
        // long. The longest possible text has 20 digits.
        std::snprintf(value->text, sizeof value->text, "%llu", static_cast<unsigned long long>(value->value));
        // From here the lists own both nodes, and ZUZReleaseContext frees them.
        append(c->namesHead, c->namesTail, name);
        append(c->valuesHead, c->valuesTail, value);
    }
}

// These have static storage, so the pointers returned by the getters stay valid for the life of
// the program. In each pair the size query and the data fetch use the same code.
constexpr ZUZSelectorPair kStats{13, 13}, kDefects{15, 15}, kTelemetry{17, 17}, kTaskScheduler{39, 39},
    kSnapshot{22, 22}, kSnapshotHeader{145, 145}, kBandStats{11, 11};

}  // namespace

extern "C" {

// Counters and lists are not reset at the start, so parsing into a context that was used before
// adds to its lists. Release it first to start afresh.
int ZUZParseBufferToCxt(ZUZContext* c, const void* buffer, std::size_t length) {
    // Set ahead of the length check, so these change even when the buffer is too short to parse.
    c->reserved0[0] = c->reserved0[1] = c->reserved0[2] = 0xFFFFFFFFu;
    // A record needs at least one unit for its header. The buffer isn't read on this path, and
    // exportVersion keeps its earlier value.
    if (length < 8) return 0;
    const auto* p = static_cast<const unsigned char*>(buffer);
    // The division drops a partial unit at the end: 20 bytes are parsed as two units, and the last
    // 4 bytes have no effect on the result.
    std::size_t units = length / 8;
    // Counts units, not bytes; it is multiplied by 8 only to form an address.
    std::size_t at = 0;
    while (at < units) {
        // At least 1 here, because the loop runs only while at is below units, so remaining - 1
        // can't wrap around. With 4 units left, the header takes one and a count of up to 3 is
        // accepted.
        std::size_t remaining = units - at;
        // The header is a single unit, with the type in its first four bytes and the count in the
        // next four. The bytes 5D 00 00 00 03 00 00 00 announce type 93 with three values.
        std::uint32_t type = readWord(p + 8 * at);
        std::uint32_t count = readWord(p + 8 * at + 4);
        // Every count is checked against what remains, so no value is read past the end.
        if (type > 0x30000000u || remaining - 1 < count) {
            // An earlier record of type 53 may already have set the version, so it is cleared; the
            // other counters stay as they are.
            c->exportVersion = 0;
            return 0;
        }
        const unsigned char* values = p + 8 * (at + 1);
        // A type without a row is not an error. Its record is passed over by its count and the
        // parse continues.
        if (const StatType* t = findType(type)) {
            // Never more than count, so both functions below read only values that belong to this
            // record.
            std::uint32_t taken = std::min(count, t->cap);
            // A count of 0 is valid but leaves nothing to store. storeField reads the first value
            // without looking at taken, so it must not be called then.
            if (taken > 0) {
                storeField(c, type, values, taken);
                addEntries(c, *t, values, taken);
            }
        }
        // Moves by the full count, not by taken: a type 93 record with 5 values advances 6 units
        // although three were used. The count is widened before adding 1, because 0xFFFFFFFF + 1
        // would wrap to 0 in 32 bits. Even an empty record advances by one unit, so the loop makes
        // progress.
        at += static_cast<std::size_t>(count) + 1;
        // The check on the count keeps at from passing units, so a test for equality is enough to
        // detect the end.
        if (at == units) return 1;
    }
    return 0;
}

// Releasing a zeroed context frees nothing, so a second release does no harm.
void ZUZReleaseContext(ZUZContext* c) {
    for (ZUZStatNode* head : {c->namesHead, c->valuesHead}) {
        while (head) {
            // The link has to be read before the node that holds it is freed.
            ZUZStatNode* next = head->next;
            std::free(head);
            head = next;
        }
    }
    // Clears the list pointers along with the counters. A tail left behind would make the next
    // append write into a freed node.
    std::memset(c, 0, sizeof *c);
}

// The seven getters return addresses of constants, so a caller neither frees nor changes what it
// gets.
const ZUZSelectorPair* ZUZGetStatsSelectors() { return &kStats; }
const ZUZSelectorPair* ZUZGetDefectsListSelectors() { return &kDefects; }
const ZUZSelectorPair* ZUZGetTelemetryListSelectors() { return &kTelemetry; }
const ZUZSelectorPair* ZUZGetTaskSchedulerSelectors() { return &kTaskScheduler; }
const ZUZSelectorPair* ZUZGetSnapshotSelectors() { return &kSnapshot; }
const ZUZSelectorPair* ZUZGetSnapshotHeaderSelectors() { return &kSnapshotHeader; }
const ZUZSelectorPair* ZUZGetBandStatsSelectors() { return &kBandStats; }
}
