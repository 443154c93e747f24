import type { ReactNode } from 'react';
import { motion } from 'framer-motion';
import { duration, easing } from '../core/ui/motion';

/** The entrance of a page: it fades in and rises into place; reduced motion follows the frame's setting. */
export function PageEnter({ children, className = '', testId }: { children: ReactNode; className?: string; testId?: string }) {
  return (
    <motion.div
      className={className}
      data-testid={testId}
      initial={{ opacity: 0, y: 8 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: duration.medium, ease: easing.enter }}
    >
      {children}
    </motion.div>
  );
}
