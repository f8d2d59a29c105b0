import { finiteOr0, roundMoney } from '../../format/money';

// The hospital overview's figures from the hospital dashboard answer; every missing number is 0.
export interface HospitalFigures {
  occupiedBeds: number;
  totalBeds: number;
  occupancyPercent: number;
  billableAmount: number;
  waitingQueueTokens: number;
  pendingDischargeBills: number;
  privacyReviewsPending: number;
  insurerAging: number;
  claimAmount: number;
  approvedAmount: number;
  outstandingClaims: number;
  // Whole percents, 0 to 100.
  claimApproval: number;
  bedUtilization: number;
}

// Value over maximum (at least 1) in whole percent, kept within 0..100.
export function percentOf(value: number, maximum: number): number {
  return Math.min(100, Math.max(0, Math.round((value / Math.max(maximum, 1)) * 100)));
}

const record = (value: unknown): Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

export function hospitalFigures(answer: unknown): HospitalFigures {
  const data = record(answer);
  const ward = record(data.wardOccupancy);
  const occupiedBeds = finiteOr0(ward.occupiedBeds);
  const totalBeds = finiteOr0(ward.totalBeds);
  const claimAmount = finiteOr0(data.claimAmount);
  const approvedAmount = finiteOr0(data.approvedAmount);
  return {
    occupiedBeds,
    totalBeds,
    occupancyPercent: finiteOr0(ward.occupancyPercent),
    billableAmount: finiteOr0(data.billableAmount),
    waitingQueueTokens: finiteOr0(data.waitingQueueTokens),
    pendingDischargeBills: finiteOr0(data.pendingDischargeBills),
    privacyReviewsPending: finiteOr0(data.privacyReviewsPending),
    insurerAging: finiteOr0(data.insurerAging),
    claimAmount,
    approvedAmount,
    outstandingClaims: Math.max(0, roundMoney(claimAmount - approvedAmount)),
    claimApproval: percentOf(approvedAmount, claimAmount),
    bedUtilization: percentOf(occupiedBeds, totalBeds),
  };
}
