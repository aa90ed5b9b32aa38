// The URL loading system's error domain and codes, and the user-info keys its errors carry.
#pragma once

#include "net/error_domains.h"

namespace net {

// The error domains these codes belong to; a code only has meaning together with its domain.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";

// User-info keys that name the URL a failing load was working on.
inline constexpr const char* kURLErrorFailingURLErrorKey = "NSErrorFailingURLKey";
inline constexpr const char* kURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";
// Resume data of a cancelled or failed download (an NSData).
inline constexpr const char* kURLSessionDownloadTaskResumeData = "NSURLSessionDownloadTaskResumeData";

// Every code is negative and grouped by range: -1000s for loading and connections, -1100s for
// local files, -1200s for TLS, and -3000s for writing downloads.
enum URLErrorCode : long {
  kURLErrorUnknown = -1,
  kURLErrorCancelled = -999,
  kURLErrorBadURL = -1000,
  // Sessions report both the idle time-out and the total time-out with this code.
  kURLErrorTimedOut = -1001,
  kURLErrorUnsupportedURL = -1002,
  kURLErrorCannotFindHost = -1003,
  kURLErrorCannotConnectToHost = -1004,
  kURLErrorNetworkConnectionLost = -1005,
  kURLErrorDNSLookupFailed = -1006,
  kURLErrorHTTPTooManyRedirects = -1007,
  kURLErrorResourceUnavailable = -1008,
  kURLErrorNotConnectedToInternet = -1009,
  kURLErrorRedirectToNonExistentLocation = -1010,
  kURLErrorBadServerResponse = -1011,
  kURLErrorUserCancelledAuthentication = -1012,
  kURLErrorUserAuthenticationRequired = -1013,
  kURLErrorZeroByteResource = -1014,
  kURLErrorCannotDecodeRawData = -1015,
  kURLErrorCannotDecodeContentData = -1016,
  kURLErrorCannotParseResponse = -1017,
  kURLErrorFileDoesNotExist = -1100,
  kURLErrorNoPermissionsToReadFile = -1102,
  // A data task fails with this code when the declared or received body grows past the
  // configuration's maximumResponseBodySize.
  kURLErrorDataLengthExceedsMaximum = -1103,
  kURLErrorSecureConnectionFailed = -1200,
  kURLErrorServerCertificateHasBadDate = -1201,
  kURLErrorServerCertificateUntrusted = -1202,
  kURLErrorServerCertificateHasUnknownRoot = -1203,
  kURLErrorServerCertificateNotYetValid = -1204,
  kURLErrorClientCertificateRejected = -1205,
  kURLErrorClientCertificateRequired = -1206,
  kURLErrorCannotLoadFromNetwork = -2000,
  kURLErrorCannotCreateFile = -3000,
  kURLErrorCannotOpenFile = -3001,
  kURLErrorCannotCloseFile = -3002,
  kURLErrorCannotWriteToFile = -3003,
  kURLErrorCannotRemoveFile = -3004,
  kURLErrorCannotMoveFile = -3005,
  kURLErrorDownloadDecodingFailedMidStream = -3006,
  kURLErrorDownloadDecodingFailedToComplete = -3007,
  kURLErrorCannotResumeDownload = -3008,  // not a platform code: resume data that no longer fits
  // These codes sit out of numeric order, which enumerators allow. Sessions report -1022 when a
  // redirect leads from https to http and insecure redirects are not allowed.
  kURLErrorRequestBodyStreamExhausted = -1021,
  kURLErrorAppTransportSecurityRequiresSecureConnection = -1022,
};

}  // namespace net
