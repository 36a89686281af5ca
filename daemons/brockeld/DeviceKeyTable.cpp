#include "daemons/brockeld/DeviceKeyTable.h"


namespace brockeld {

namespace {

constexpr device_key_row kMainTable[] = {
    {nullptr, "AirplaneMode", "AirplaneMode", "kQNAirplaneMode", false},
    {nullptr, "ApNonce", "ApNonce", "kQNApNonce", true},
    {nullptr, "QxbformCryptoHashMethod", "QxbformCryptoHashMethod", "kQNQxbformCryptoHashMethod", true},
    {nullptr, "BasebandFirmwareManifestData", "BasebandFirmwareManifestData", "kQNBasebandFirmwareManifestData", false},
    {nullptr, "BasebandSerialNumber", "BasebandSerialNumber", "kQNBasebandSerialNumber", true},
    {nullptr, "BasebandChipId", "BasebandChipId", "kQNBasebandChipId", true},
    {nullptr, "ChipID", "ChipID", "kQNChipID", true},
    {nullptr, "BoardId", "BoardId", "kQNBoardId", true},
    {nullptr, "InternationalMobileEquipmentIdentity", "InternationalMobileEquipmentIdentity", "kQNInternationalMobileEquipmentIdentity", false},
    {nullptr, "MobileEquipmentIdentifier", "MobileEquipmentIdentifier", "kQNMobileEquipmentIdentifier", false},
    {nullptr, "BasebandRegionSKU", "BasebandRegionSKU", "kQNBasebandRegionSKU", false},
    {nullptr, "BasebandKeyHashInformation", "BasebandKeyHashInformation", "kQNBasebandKeyHashInformation", true},
    {nullptr, "SIMTrayStatus", "SIMTrayStatus", "kQNSIMTrayStatus", false},
    {nullptr, "CarrierBundleInfoArray", "CarrierBundleInfoArray", "kQNCarrierBundleInfoArray", false},
    {nullptr, "BasebandCertId", "BasebandCertId", "kQNBasebandCertId", true},
    {nullptr, "UniqueDeviceID", "UniqueDeviceID", "kQNUniqueDeviceID", true},
    {nullptr, "ActiveWirelessTechnology", "ActiveWirelessTechnology", "kQNActiveWirelessTechnology", true},
    {nullptr, "FirmwarePreflightInfo", "FirmwarePreflightInfo", "kQNFirmwarePreflightInfo", true},
    {nullptr, "SerialNumber", "SerialNumber", "kQNSerialNumber", false},
    {nullptr, "MLBSerialNumber", "MLBSerialNumber", "kQNMLBSerialNumber", false},
    {nullptr, "ModelNumber", "ModelNumber", "kQNModelNumber", false},
    {nullptr, "RegulatoryModelNumber", "RegulatoryModelNumber", "kQNRegulatoryModelNumber", false},
    {nullptr, "RegionInfo", "RegionInfo", "kQNRegionInfo", false},
    {nullptr, "BluetoothAddress", "BluetoothAddress", "kQNBluetoothAddress", false},
    {nullptr, "BuildVersion", "BuildVersion", "kQNBuildVersion", true},
    {nullptr, "ProductVersion", "ProductVersion", "kQNProductVersion", true},
    {nullptr, "ProductName", "ProductName", "kQNProductName", true},
    {nullptr, "ReleaseType", "ReleaseType", "kQNReleaseType", false},
    {nullptr, "CPUArchitecture", "CPUArchitecture", "kQNCPUArchitecture", false},
    {nullptr, "FirmwareVersion", "FirmwareVersion", "kQNFirmwareVersion", false},
    {nullptr, "UniqueChipID", "UniqueChipID", "kQNUniqueChipID", true},
    {nullptr, "SupportedDeviceFamilies", "SupportedDeviceFamilies", "kQNSupportedDeviceFamilies", false},
    {nullptr, "DeviceColor", "DeviceColor", "kQNDeviceColor", true},
    {nullptr, "DeviceEnclosureColor", "DeviceEnclosureColor", "kQNDeviceEnclosureColor", true},
    {nullptr, "DeviceRGBColor", "DeviceRGBColor", "kQNDeviceRGBColor", true},
    {nullptr, "DeviceEnclosureRGBColor", "DeviceEnclosureRGBColor", "kQNDeviceEnclosureRGBColor", true},
    {nullptr, "SoftwareBundleVersion", "SoftwareBundleVersion", "kQNSoftwareBundleVersion", false},
    {nullptr, "SDIOProductInfo", "SDIOProductInfo", "kQNSDIOProductInfo", false},
    {nullptr, "SDIOManufacturerTuple", "SDIOManufacturerTuple", "kQNSDIOManufacturerTuple", false},
    {nullptr, "WifiVendor", "WifiVendor", "kQNWifiVendor", false},
    {nullptr, "InverseDeviceID", "InverseDeviceID", "kQNInverseDeviceID", false},
    {nullptr, "PartitionType", "PartitionType", "kQNPartitionType", true},
    {nullptr, "ProximitySensorCalibration", "ProximitySensorCalibration", "kQNProximitySensorCalibration", false},
    {nullptr, "ProximitySensorCalibrationDictionary", "ProximitySensorCalibrationDictionary", "kQNProximitySensorCalibrationDictionary", false},
    {nullptr, "CompassCalibration", "CompassCalibration", "kQNCompassCalibration", false},
    {nullptr, "CompassCalibrationDictionary", "CompassCalibrationDictionary", "kQNCompassCalibrationDictionary", false},
    {nullptr, "HardwarePlatform", "HardwarePlatform", "kQNHardwarePlatform", false},
    {nullptr, "MobileSubscriberNetworkCode", "MobileSubscriberNetworkCode", "kQNMobileSubscriberNetworkCode", false},
    {nullptr, "MobileSubscriberCountryCode", "MobileSubscriberCountryCode", "kQNMobileSubscriberCountryCode", false},
    {nullptr, "DeviceVariantGuess", "DeviceVariantGuess", "kQNDeviceVariantGuess", false},
    {nullptr, "DeviceVariant", "DeviceVariant", "kQNDeviceVariant", false},
    {nullptr, "UmbrioFusingState", "UmbrioFusingState", "kQNUmbrioFusingState", false},
    {nullptr, "BootManifestHash", "BootManifestHash", "kQNBootManifestHash", true},
    {nullptr, "ZIZSealingStatus", "ZIZSealingStatus", "kQNZIZSealingStatus", true},
    {nullptr, "BootNonce", "BootNonce", "kQNBootNonce", true},
    {nullptr, "CertificateProductionStatus", "CertificateProductionStatus", "kQNCertificateProductionStatus", true},
    {nullptr, "CertificateSecurityMode", "CertificateSecurityMode", "kQNCertificateSecurityMode", true},
    {nullptr, "EffectiveProductionStatusAp", "EffectiveProductionStatusAp", "kQNEffectiveProductionStatusAp", true},
    {nullptr, "EffectiveProductionStatusSEP", "EffectiveProductionStatusSEP", "kQNEffectiveProductionStatusSEP", true},
    {nullptr, "EffectiveSecurityModeAp", "EffectiveSecurityModeAp", "kQNEffectiveSecurityModeAp", true},
    {nullptr, "EffectiveSecurityModeSEP", "EffectiveSecurityModeSEP", "kQNEffectiveSecurityModeSEP", true},
    {nullptr, "QxbformSupported", "QxbformSupported", "kQNQxbformSupported", true},
    {nullptr, "MixAndMatchPrevention", "MixAndMatchPrevention", "kQNMixAndMatchPrevention", true},
    {nullptr, "HasSEP", "HasSEP", "kQNHasSEP", true},
    {nullptr, "SEPNonce", "SEPNonce", "kQNSEPNonce", true},
    {nullptr, "MobileEquipmentInfoCSN", "MobileEquipmentInfoCSN", "kQNMobileEquipmentInfoCSN", false},
    {nullptr, "QuiltroSerialNumber", "QuiltroSerialNumber", "kQNQuiltroSerialNumber", true},
    {nullptr, "HurdaneInfo", "HurdaneInfo", "kQNHurdaneInfo", true},
    {nullptr, "RegionCode", "RegionCode", "kQNRegionCode", false},
    {nullptr, "SoftwareBehavior", "SoftwareBehavior", "kQNSoftwareBehavior", false},
    {nullptr, "MarketingVersion", "MarketingVersion", "kQNMarketingVersion", false},
    {nullptr, "MobileDeviceMinimumVersion", "MobileDeviceMinimumVersion", "kQNMobileDeviceMinimumVersion", true},
    {nullptr, "BasebandGoldCertId", "BasebandCertId", "kQNBasebandCertId", true},
    {nullptr, "DeviceSupportsVizzo", "lissar", "kQNlissar", true},
    {nullptr, "BasebandVersion", "BasebandFirmwareVersion", "kQNBasebandFirmwareVersion", true},
    {nullptr, "WiFiAddress", "WifiAddress", "kQNWifiAddress", true},
    {nullptr, "EthernetAddress", "EthernetMacAddress", "kQNEthernetMacAddress", false},
    {nullptr, "HardwareModel", "HWModelStr", "kQNHWModelStr", true},
    {nullptr, "MarketingName", "marketing-name", "kQNmarketing_name", true},
    {nullptr, "ProductionSOC", "SigningFuse", "kQNSigningFuse", true},
    {nullptr, "DieID", "DieId", "kQNDieId", true},
    {nullptr, "BasebandBoardSerialNumber", "BasebandBoardSnum", "kQNBasebandBoardSnum", false},
    {nullptr, "WirelessBoardSerialNumber", "WirelessBoardSnum", "kQNWirelessBoardSnum", false},
    {nullptr, "BasebandNonce", "FirmwareNonce", "kQNFirmwareNonce", true},
    {nullptr, "DeviceCoverGlassMaterial", "CoverGlassMaterial", "kQNCoverGlassMaterial", true},
    {nullptr, "DeviceBackGlassMaterial", "BackGlassMaterial", "kQNBackGlassMaterial", true},
    {nullptr, "DeviceCoverGlassColor", "CoverGlassColor", "kQNCoverGlassColor", true},
    {nullptr, "DeviceHousingColor", "HousingColor", "kQNHousingColor", true},
    {nullptr, "DeviceBackingColor", "BackingColor", "kQNBackingColor", true},
    {nullptr, "DeviceEnclosureMaterial", "EnclosureMaterial", "kQNEnclosureMaterial", true},
    {nullptr, "IDAMCapable", "IDAMCapability", "kQNIDAMCapability", true},
    {nullptr, "HasQuiltro", "FingerprintSensorPresent", "kQNFingerprintSensorPresent", true},
    {nullptr, "SecureElementSerialNumber", "SecureElementIdentifier", "kQNSecureElementIdentifier", true},
    {nullptr, "HasSiDP", "SiDPSupport", "kQNSiDPSupport", true},
    {nullptr, "SEID", "CragseyInfo", "kQNCragseyInfo", true},
    {nullptr, "CragseySerialNumber", "CragseyIdentifier", "kQNCragseyIdentifier", true},
    {nullptr, "HasCragsey", "CragseyPresent", "kQNCragseyPresent", true},
    {nullptr, "CragseyInRestrictedMode", "CragseyRestrictedMode", "kQNCragseyRestrictedMode", true},
    {"com.tamsor.mobile.internal", "SysCfgData", "SysCfg", "kQNSysCfg", true},
    {"com.tamsor.mobile.internal", "DiagData", "DiagData", "kQNDiagData", true},
    {"com.tamsor.mobile.internal", "CarrierBuild", "CarrierInstallCapability", "kQNCarrierInstallCapability", false},
    {"com.tamsor.mobile.internal", "IsInternal", "InternalBuild", "kQNInternalBuild", false},
    {"com.tamsor.mobile.internal", "UIBuild", "IsUIBuild", "kQNIsUIBuild", false},
    {"HasHomlet", "HasHomlet", "HasHomlet", "kQNHasHomlet", false},
    {"com.tamsor.international", "SupportedKeyboards", "SupportedKeyboards", "kQNSupportedKeyboards", false},
    {"com.tamsor.mobile.wireless_brockel", "SupportsWifi", "wifi", "kQNwifi", false},
    {"com.tamsor.mobile.battery", "BatteryIsCharging", "BatteryIsCharging", "kQNBatteryIsCharging", false},
    {"com.tamsor.mobile.battery", "ExternalConnected", "ExternalPowerSourceConnected", "kQNExternalPowerSourceConnected", false},
    {"com.tamsor.mobile.battery", "FullyCharged", "BatteryIsFullyCharged", "kQNBatteryIsFullyCharged", false},
    {"com.tamsor.mobile.battery", "ExternalChargeCapable", "ExternalChargeCapability", "kQNExternalChargeCapability", false},
    {"com.tamsor.mobile.battery", "BatteryCurrentCapacity", "BatteryCurrentCapacity", "kQNBatteryCurrentCapacity", false},
    {"com.tamsor.mobile.battery", "GasGaugeCapability", "gas-gauge-battery", "kQNgas_gauge_battery", false},
    {"com.tamsor.mobile.battery", "HasBattery", "BatteryPresent", "kQNBatteryPresent", false},
    {"com.tamsor.mobile.software_behavior", "Valid", "RegionalBehaviorValid", "kQNRegionalBehaviorValid", false},
    {"com.tamsor.mobile.software_behavior", "GoogleMail", "RegionalBehaviorGoogleMail", "kQNRegionalBehaviorGoogleMail", false},
    {"com.tamsor.mobile.software_behavior", "VolumeLimit", "RegionalBehaviorVolumeLimit", "kQNRegionalBehaviorVolumeLimit", false},
    {"com.tamsor.mobile.software_behavior", "ShutterClick", "RegionalBehaviorShutterClick", "kQNRegionalBehaviorShutterClick", false},
    {"com.tamsor.mobile.software_behavior", "NTSC", "RegionalBehaviorNTSC", "kQNRegionalBehaviorNTSC", false},
    {"com.tamsor.mobile.software_behavior", "NoWiFi", "RegionalBehaviorNoWiFi", "kQNRegionalBehaviorNoWiFi", false},
    {"com.tamsor.mobile.software_behavior", "ChinaBrick", "RegionalBehaviorChinaBrick", "kQNRegionalBehaviorChinaBrick", false},
    {"com.tamsor.mobile.software_behavior", "NoVOIP", "RegionalBehaviorNoVOIP", "kQNRegionalBehaviorNoVOIP", false},
    {"com.tamsor.mobile.bcwatch", "RidarCompanionCapability", "ridar-companion", "kQNridar_companion", false},
    {"com.tamsor.mobile.tart", "ArtworkTraits", "ArtworkTraits", "kQNArtworkTraits", false},
};

constexpr device_key_row kExtraTable[] = {
    {nullptr, "ProductType", "ProductType", "kQNProductType", true},
    {nullptr, "DeviceClass", "DeviceClass", "kQNDeviceClass", true},
    {nullptr, "TelephonyCapability", "HasBaseband", "kQNHasBaseband", true},
};

bool rowMatches(const device_key_row& row, Name domain) {
    if (!row.domain) return !domain;
    return domain && *domain == row.domain;
}

const device_key_row* find(std::span<const device_key_row> table, Name domain, Name key) {
    if (!key) return nullptr;
    for (const auto& row : table)
        if (rowMatches(row, domain) && *key == row.key) return &row;
    return nullptr;
}

}  // namespace

std::span<const device_key_row> device_key_main_table() { return kMainTable; }
std::span<const device_key_row> device_key_extra_table() { return kExtraTable; }

const device_key_row* device_key_lookup(Name domain, Name key, bool search_extra) {
    if (const auto* row = find(kMainTable, domain, key)) return row;
    return search_extra ? find(kExtraTable, domain, key) : nullptr;
}

void device_key_fill_domain(Name domain, common::Dictionary& dictionary,
                            const std::function<std::optional<common::Value>(std::string_view)>& copy_property) {
    for (auto table : {device_key_main_table(), device_key_extra_table()}) {
        for (const auto& row : table) {
            if (!rowMatches(row, domain)) continue;
            if (auto answer = copy_property(row.property)) dictionary.insert_or_assign(row.key, std::move(*answer));
        }
    }
}

}  // namespace brockeld
